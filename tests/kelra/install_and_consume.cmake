# Installs the build into PREFIX, checks the installed files, then builds and
# runs consumers against it, through find_package(qzkelra CONFIG) and through
# pkg-config: one links the library, the documented example host loads it at
# run time from the path the package names.
file(REMOVE_RECURSE ${PREFIX} ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()
function(expect what text regex)
  if(NOT text MATCHES "${regex}")
    message(FATAL_ERROR "${what}: expected ${regex}, got:\n${text}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(lib ${PREFIX}/${LIBDIR})
set(installed
  ${lib}/libqzkelra.so.14.2.0 ${lib}/libqzkelra.so.14 ${lib}/libqzkelra.so
  ${lib}/libqzkelu.so.14 ${lib}/libqzhuxu.so.14
  ${PREFIX}/include/qzkelra/qzkelra.h ${PREFIX}/include/qzkelra/qzkelra_host.h
  ${PREFIX}/include/qzkelu/qzkelu_sim.h ${PREFIX}/include/qzhuxu/qzhuxu.h
  ${PREFIX}/share/qzkelu/default-system.json
  ${lib}/cmake/qzkelra/qzkelraConfig.cmake ${lib}/cmake/qzkelra/qzkelraConfigVersion.cmake
  ${lib}/pkgconfig/qzkelra.pc ${lib}/pkgconfig/qzkelu.pc ${lib}/pkgconfig/qzhuxu.pc)
if(WITH_KELRA)
  list(APPEND installed ${PREFIX}/bin/kelra)
endif()
foreach(f ${installed})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# The test hooks stay in the build tree.
file(GLOB_RECURSE hooks ${PREFIX}/include/*TestHooks*)
if(hooks)
  message(FATAL_ERROR "test hooks installed: ${hooks}")
endif()

if(WITH_KELRA)
  # The installed kelra loads the installed library, not the build's (named
  # by its full path, the file the links lead to).
  run(${PREFIX}/bin/kelra version)
  expect("installed kelra" "${out}" "library: ${PREFIX}/${LIBDIR}/libqzkelra\\.so\\.14\\.[0-9.]+\n")
  run(${PREFIX}/bin/kelra demo)
endif()

set(linked "API version 2, session created, status 0")
set(loaded "PXIChassis1 has 157 terminals\n.*route 1 reserved")

# CMake package: both consumers; the loading one names the installed file.
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX} -DEXAMPLE_HOST=${EXAMPLE_HOST})
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${WORK}/cmake/consumer)
expect("CMake consumer" "${out}" "${linked}")
run(${WORK}/cmake/example-host)
expect("CMake example host" "${out}" "${loaded}")

# pkg-config, with the .pc files found where they were installed.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
run(${PKG_CONFIG} --libs qzkelra)
expect("pkg-config --libs qzkelra" "${out}" "^-L[^ ]+ -lqzkelra *\n$")
run(${PKG_CONFIG} --cflags --libs qzkelra qzkelu)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${PKG_CONFIG} --variable=defaultsystem qzkelu)
string(STRIP "${out}" default_system)
run(${PKG_CONFIG} --variable=library qzkelra)
string(STRIP "${out}" library)
expect("pkg-config --variable=library qzkelra" "${library}" "/libqzkelra\\.so\\.14$")
run(${PKG_CONFIG} --cflags qzkelra)
string(STRIP "${out}" host_flags)
separate_arguments(host_flags UNIX_COMMAND "${host_flags}")
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
run(${C_COMPILER} ${CONSUMER}/consumer.c "-DDEFAULT_SYSTEM=\"${default_system}\"" ${flags}
  -Wl,-rpath,${lib} -o ${WORK}/pkgconfig/consumer)
run(${WORK}/pkgconfig/consumer)
expect("pkg-config consumer" "${out}" "${linked}")
run(${C_COMPILER} ${EXAMPLE_HOST} ${host_flags} "-DQZKELRA_LIBRARY_FILE=\"${library}\"" -ldl
  -o ${WORK}/pkgconfig/example-host)
run(${WORK}/pkgconfig/example-host)
expect("pkg-config example host" "${out}" "${loaded}")
# The same host given the path at run time.
run(${WORK}/pkgconfig/example-host ${library})
expect("pkg-config example host with a path" "${out}" "${loaded}")
message(STATUS "installed into ${PREFIX}; the consumers linked and loaded it")
