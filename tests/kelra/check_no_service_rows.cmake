# The no-service checks (tests/kelra/CMakeLists.txt) cover the commands that
# use the manager: every command whose row in kelra's table says it uses the
# manager (`kelra __commands`: command or own) has a check, and every check
# is of such a command. Arguments (-D): KELRA, KELRA_EMULATOR, COVERED (the
# commands checked, separated by |).
cmake_minimum_required(VERSION 3.25)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/kelra_lists.cmake)
kelra_rows(__commands rows)
string(REPLACE "|" ";" covered "${COVERED}")
set(users)
foreach(row IN LISTS rows)
  if(row MATCHES "^([^ ]+) (command|own)$")
    list(APPEND users ${CMAKE_MATCH_1})
    if(NOT CMAKE_MATCH_1 IN_LIST covered)
      message(FATAL_ERROR "kelra ${CMAKE_MATCH_1} uses the manager (${row}) but has no "
        "no-service check: add a row to _manager_commands")
    endif()
  endif()
endforeach()
foreach(command IN LISTS covered)
  if(NOT command IN_LIST users)
    message(FATAL_ERROR "a no-service check runs kelra ${command}, which does not use the "
      "manager for the whole command (kelra __commands)")
  endif()
endforeach()
