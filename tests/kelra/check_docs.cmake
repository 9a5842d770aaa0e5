# docs/kelra.md describes the commands kelra has (`kelra __commands`, the
# command table): each is named there as `kelra NAME`, and every paragraph
# that opens with one names a command kelra has. Arguments (-D): KELRA,
# KELRA_EMULATOR, DOCS (the page).
cmake_minimum_required(VERSION 3.25)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/kelra_lists.cmake)
file(READ ${DOCS} page)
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
