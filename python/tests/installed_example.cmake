# Installs the build into PREFIX and runs the example with the installed
# package alone on the path: it must find the installed library by itself.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed (${rc}): ${err}")
endif()
foreach(f qzkelra/__init__.py qzkelra/py.typed qzkelra/_installed.py)
  if(NOT EXISTS ${PREFIX}/${SITE}/${f})
    message(FATAL_ERROR "not installed: ${PREFIX}/${SITE}/${f}")
  endif()
endforeach()
# Nothing else names a library: not the environment, not pkg-config.
set(ENV{PYTHONPATH} ${PREFIX}/${SITE})
unset(ENV{QZKELRA_LIBRARY})
set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/no-pkgconfig)
execute_process(COMMAND ${PYTHON} ${EXAMPLE} WORKING_DIRECTORY ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the example failed (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")
if(NOT out MATCHES "found by installed with the package\n.*session closed: True - routes left: 0\n$")
  message(FATAL_ERROR "unexpected output:\n${out}")
endif()
