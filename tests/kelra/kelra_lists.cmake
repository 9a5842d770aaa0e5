# For the checks that hold kelra's documents and tests to kelra's own tables
# (cmake -P scripts; include() this). Needs KELRA, and KELRA_EMULATOR (words
# separated by |) where an emulator runs it.

# kelra_rows(LISTING VAR): the lines of `kelra LISTING` (__commands: "NAME
# MANAGER-USE" per command; __ops: "OP MEMBER..." per script op) in VAR.
function(kelra_rows listing var)
  string(REPLACE "|" ";" emulator "${KELRA_EMULATOR}")
  execute_process(COMMAND ${emulator} ${KELRA} ${listing}
    RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  string(REPLACE "\r" "" text "${text}")
  if(NOT rc EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "kelra ${listing}: exit ${rc}, no list\n${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" rows "${text}")
  set(${var} "${rows}" PARENT_SCOPE)
endfunction()

# kelra_first_words(ROWS VAR): the first word of each row, in order.
function(kelra_first_words rows var)
  set(words)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE " .*" "" word "${row}")
    list(APPEND words ${word})
  endforeach()
  set(${var} "${words}" PARENT_SCOPE)
endfunction()
