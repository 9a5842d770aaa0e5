# Installs the build into PREFIX, checks the installed files, then builds and
# runs the consumer against it twice: through find_package(qzkelra CONFIG) and
# through pkg-config.
file(REMOVE_RECURSE ${PREFIX} ${WORK})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})

set(lib ${PREFIX}/${LIBDIR})
foreach(f
    ${lib}/libqzkelra.so.14.2.0 ${lib}/libqzkelra.so.14 ${lib}/libqzkelra.so
    ${lib}/libqzkelu.so.14 ${lib}/libqzhuxu.so.14
    ${PREFIX}/include/qzkelra/qzkelra.h ${PREFIX}/include/qzkelu/qzkelu_sim.h
    ${PREFIX}/include/qzhuxu/qzhuxu.h ${PREFIX}/bin/kelra
    ${PREFIX}/share/qzkelu/default-system.json
    ${lib}/cmake/qzkelra/qzkelraConfig.cmake ${lib}/cmake/qzkelra/qzkelraConfigVersion.cmake
    ${lib}/pkgconfig/qzkelra.pc ${lib}/pkgconfig/qzkelu.pc ${lib}/pkgconfig/qzhuxu.pc)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The installed kelra loads the installed library, not the build's.
run(${PREFIX}/bin/kelra version)
if(NOT out MATCHES "library: ${PREFIX}/bin/\\.\\./${LIBDIR}/libqzkelra\\.so\\.14\n")
  message(FATAL_ERROR "installed kelra loaded another library:\n${out}")
endif()
run(${PREFIX}/bin/kelra demo)

# CMake package.
run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${WORK}/cmake -G ${GENERATOR}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${PREFIX})
run(${CMAKE_COMMAND} --build ${WORK}/cmake)
run(${WORK}/cmake/consumer)
if(NOT out MATCHES "API version 2, session created, status 0")
  message(FATAL_ERROR "CMake consumer: ${out}")
endif()

# pkg-config, with the .pc files found where they were installed.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
run(${PKG_CONFIG} --cflags --libs qzkelra qzkelu)
string(STRIP "${out}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run(${PKG_CONFIG} --variable=defaultsystem qzkelu)
string(STRIP "${out}" default_system)
file(MAKE_DIRECTORY ${WORK}/pkgconfig)
run(${C_COMPILER} ${CONSUMER}/consumer.c "-DDEFAULT_SYSTEM=\"${default_system}\"" ${flags}
  -Wl,-rpath,${lib} -o ${WORK}/pkgconfig/consumer)
run(${WORK}/pkgconfig/consumer)
if(NOT out MATCHES "API version 2, session created, status 0")
  message(FATAL_ERROR "pkg-config consumer: ${out}")
endif()
message(STATUS "installed into ${PREFIX}; both consumers ran")
