# kelra --trace FILE: the library's trace lines in the file, in their order
# and whole, and nothing of them on standard error. Arguments (-D): KELRA,
# SCRIPT (a script that makes trace lines), TRACE (the file).
file(REMOVE ${TRACE})
execute_process(COMMAND ${KELRA} --trace ${TRACE} run ${SCRIPT}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "kelra --trace: exit ${rc}, standard error:\n${err}")
endif()
file(READ ${TRACE} trace)
if(NOT trace MATCHES "^\\[   qzkelra\\|[^\n]*\\|0197\\] Failed to process bus\\.\n\\[[^\n]*\\] \\*busNameIter: PXIChassis1TriggerBus1\n\\[[^\n]*\\] e\\.status: FAIL\\(-54100,[^\n]*\\}\\)\n$")
  message(FATAL_ERROR "the trace file holds:\n${trace}")
endif()
# A file that cannot be written: a warning, and the run goes on.
execute_process(COMMAND ${KELRA} --trace /nonexistent/dir/trace.txt run ${SCRIPT}
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
if(NOT rc EQUAL 0 OR NOT err MATCHES "^kelra: warning: cannot write the trace to /nonexistent/dir/trace\\.txt: No such file or directory\n")
  message(FATAL_ERROR "kelra --trace to a missing folder: exit ${rc}\n${err}")
endif()
