# qzkelud's help, version and man page, and kelra serve, all from the
# service's one option table: the man page renders without warnings and
# describes every option the help lists; kelra serve takes each of them and
# refuses a bad value as qzkelud does. Arguments (-D): QZKELUD, KELRA,
# MANUAL, GROFF, VERSION.
execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${MANUAL}
  RESULT_VARIABLE rc ERROR_VARIABLE warnings)
if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff: ${rc}\n${warnings}")
endif()
file(READ ${MANUAL} page)
string(REPLACE "\\-" "-" page "${page}")

execute_process(COMMAND ${QZKELUD} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qzkelud --help: ${rc}")
endif()
string(REGEX MATCHALL "--[a-z][a-z-]*" options "${help}")
list(REMOVE_DUPLICATES options)
list(LENGTH options count)
if(count LESS 8)
  message(FATAL_ERROR "qzkelud --help lists too few options: ${options}")
endif()
execute_process(COMMAND ${KELRA} help serve OUTPUT_VARIABLE serve)
foreach(option IN LISTS options)
  if(NOT page MATCHES "fB${option}\\\\fR")
    message(FATAL_ERROR "qzkelud.8 does not describe ${option}")
  endif()
  if(option STREQUAL "--version" OR option STREQUAL "--help")
    continue()
  endif()
  if(NOT serve MATCHES "${option} ")
    message(FATAL_ERROR "kelra serve does not take ${option}:\n${serve}")
  endif()
endforeach()

execute_process(COMMAND ${QZKELUD} --version RESULT_VARIABLE rc OUTPUT_VARIABLE version)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^qzkelud ${VERSION} \\(protocol [0-9]+\\)\n$")
  message(FATAL_ERROR "qzkelud --version: ${rc} '${version}'")
endif()

# A refused value: the same words from both, status 2, nothing served.
foreach(program QZKELUD KELRA)
  if(program STREQUAL "KELRA")
    set(command ${KELRA} serve)
  else()
    set(command ${QZKELUD})
  endif()
  foreach(bad "--max-unread|100|a number of bytes from 4096"
              "--frame-timeout|0|a number of seconds from 1 to 86400"
              "--max-response|99999999|a number of bytes from 1024 to 16777216")
    string(REPLACE "|" ";" bad "${bad}")
    list(GET bad 0 option)
    list(GET bad 1 value)
    list(GET bad 2 words)
    execute_process(COMMAND ${command} ${option} ${value} --endpoint ${CMAKE_CURRENT_BINARY_DIR}/never.sock
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
    string(FIND "${err}" "${option} ${value}: ${words}" at)
    if(NOT rc EQUAL 2 OR at EQUAL -1)
      message(FATAL_ERROR "${command} ${option} ${value}: ${rc}\n${out}${err}")
    endif()
  endforeach()
endforeach()
