# docs/kelra.md describes the commands and the script ops kelra has (its
# tables, as `kelra __commands` and `kelra __ops` print them): each command
# is named there as `kelra NAME`, and every paragraph that opens with one
# names a command kelra has; the table of ops lists every op, no more, in
# kelra's order, each with the members it takes. Arguments (-D): KELRA,
# KELRA_EMULATOR, DOCS (the page).
cmake_minimum_required(VERSION 3.25)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/kelra_lists.cmake)
file(READ ${DOCS} page)

# ---- commands
kelra_rows(__commands rows)
kelra_first_words("${rows}" commands)
foreach(command IN LISTS commands)
  if(NOT page MATCHES "`kelra ${command}[ `]")
    message(FATAL_ERROR "${DOCS} does not describe the command ${command} (`kelra ${command}`)")
  endif()
endforeach()
string(REGEX MATCHALL "\n`kelra [a-z0-9_-]+" openings "${page}")
foreach(opening IN LISTS openings)
  string(REGEX REPLACE "^\n`kelra " "" name "${opening}")
  if(NOT name IN_LIST commands)
    string(REPLACE ";" " " commands "${commands}")
    message(FATAL_ERROR "${DOCS} describes `kelra ${name}`, which kelra does not have "
      "(kelra __commands: ${commands})")
  endif()
endforeach()

# ---- script ops
# A cell's comma-separated names, without their notes in parentheses.
function(cell_names text var)
  string(REGEX REPLACE "\\([^)]*\\)" "" text "${text}")
  string(REPLACE "," ";" items "${text}")
  set(names)
  foreach(item IN LISTS items)
    string(STRIP "${item}" item)
    if(NOT item STREQUAL "")
      list(APPEND names "${item}")
    endif()
  endforeach()
  set(${var} "${names}" PARENT_SCOPE)
endfunction()

kelra_rows(__ops op_rows)
set(ops)
foreach(row IN LISTS op_rows)
  string(REPLACE " " ";" words "${row}")
  list(POP_FRONT words op)
  list(APPEND ops ${op})
  set(members_${op} "${words}")
endforeach()

string(FIND "${page}" "\n| op | members |" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${DOCS} has no table of ops (| op | members | answer |)")
endif()
string(SUBSTRING "${page}" ${at} -1 table)
string(REPLACE ";" "," table "${table}")  # a list separator to CMake
string(REGEX MATCH "^(\n\\|[^\n]*)+" table "${table}")
string(REGEX MATCHALL "\n\\|[^\n]*" lines "${table}")
list(SUBLIST lines 2 -1 lines)  # after the head and its rule
set(documented)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^\n\\|([^|]*)\\|([^|]*)\\|")
    message(FATAL_ERROR "${DOCS}: a row of the table of ops without its cells: ${line}")
  endif()
  cell_names("${CMAKE_MATCH_1}" row_ops)
  cell_names("${CMAKE_MATCH_2}" row_members)
  foreach(op IN LISTS row_ops)
    list(APPEND documented ${op})
    if(NOT op IN_LIST ops)
      message(FATAL_ERROR "${DOCS} lists the op ${op}, which kelra does not have")
    endif()
    if(NOT "${row_members}" STREQUAL "${members_${op}}")
      string(REPLACE ";" ", " row_members "${row_members}")
      string(REPLACE ";" ", " want "${members_${op}}")
      message(FATAL_ERROR "${DOCS} gives ${op} the members: ${row_members}\n"
        "kelra's ${op} takes (kelra __ops): ${want}")
    endif()
  endforeach()
endforeach()
if(NOT documented STREQUAL ops)
  string(REPLACE ";" " " documented "${documented}")
  string(REPLACE ";" " " ops "${ops}")
  message(FATAL_ERROR "${DOCS}'s table of ops lists: ${documented}\n"
    "kelra has (kelra __ops): ${ops}")
endif()
