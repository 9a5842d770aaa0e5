# The capture's round trips, as a user makes them: a host runs with
# QZKELRA_CAPTURE set, then kelra replays the file. Arguments (-D): KELRA,
# KELRA_EMULATOR (words separated by |), HOST (the threaded host, optional),
# LIBRARY (the adaptor for HOST), OTHER_LIBRARY (an adaptor that answers
# otherwise, optional), WORK (a scratch folder), FIXTURES.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" emulator "${KELRA_EMULATOR}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs a program; its status and outputs in run_rc, run_out, run_err.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 R "" "CAPTURE" "")
  set(env --unset=QZKELU_SYSTEM --unset=QZKELRA_CAPTURE)
  if(R_CAPTURE)
    list(APPEND env QZKELRA_CAPTURE=${R_CAPTURE})
  endif()
  # Bounded: a program that hangs (or a crash handler that does) fails the
  # step that ran it.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${emulator} ${R_UNPARSED_ARGUMENTS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REPLACE "\r\n" "\n" err "${err}")
  set(run_rc ${rc} PARENT_SCOPE)
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
  set(run_context "${R_UNPARSED_ARGUMENTS}\n--- exit ${rc}\n--- stdout\n${out}--- stderr\n${err}"
    PARENT_SCOPE)
endfunction()

function(expect rc)
  if(NOT "${run_rc}" STREQUAL "${rc}")
    message(FATAL_ERROR "expected exit ${rc}\n${run_context}")
  endif()
  foreach(pattern IN LISTS ARGN)
    if(NOT "${run_out}${run_err}" MATCHES "${pattern}")
      message(FATAL_ERROR "output does not match ${pattern}\n${run_context}")
    endif()
  endforeach()
endfunction()

# kelra demo replays clean, with its chassis rebuilt from the capture.
run(${KELRA} demo CAPTURE ${WORK}/demo.jsonl)
expect(0)
run(${KELRA} replay ${WORK}/demo.jsonl)
expect(0 "summary: [0-9]+ calls, ([0-9]+) matched, 0 diverged; 1 demotion calls recorded")
# ... and as the script it is written as.
run(${KELRA} replay --to-script ${WORK}/demo-script.jsonl --write-system ${WORK}/demo-system.json
  ${WORK}/demo.jsonl)
expect(0)
run(${KELRA} --system ${WORK}/demo-system.json run ${WORK}/demo-script.jsonl)
expect(0 "\"op\":\"reserve\",\"code\":-54010")

# A changed system: without PXIChassis1TriggerBus3 the terminal walk differs
# first where the bus's first terminal was, with both names.
file(READ ${WORK}/demo-system.json system)
string(REGEX REPLACE "  {\"name\":\"PXIChassis1TriggerBus3\"[^\n]*\n" "" changed "${system}")
file(WRITE ${WORK}/changed-system.json "${changed}")
run(${KELRA} --system ${WORK}/changed-system.json replay ${WORK}/demo.jsonl)
expect(1 "first divergence at call #[0-9]+"
  ">> #[0-9]+ thread 1 TerminalIterator_getStringAttribute\\(iterator 1, \"name\"\\)\n"
  "result   recorded: \"PXIChassis1TriggerBus3/PXI_Trig0\"\n"
  "replayed: \"PXIeChassis1DStarTrigger1Controller/PXIe_DStarA0\"")

# A changed library: one that answers otherwise diverges at the first answer.
if(OTHER_LIBRARY)
  run(${KELRA} --library ${OTHER_LIBRARY} replay ${FIXTURES}/small.capture.jsonl)
  expect(1 ">> #2 thread 1 calculateRoute\\(session 1, to \\[\"PXIChassis1TriggerBus3/PXI_Trig5\"\\]\\)"
    "answer   recorded: \"\\[{\\\\\"ticket\\\\\":1,")
endif()

# Manager failures: they replay only as recorded.
file(WRITE ${WORK}/faults.jsonl [=[
{"op":"createSession","session":"c1","name":"PXIChassis1","demotion":true}
{"op":"calculateRoute","session":"c1","seeds":[{"terminal":"PXIChassis1TriggerBus1/PXI_Trig5","cost":10,"constraints":{}}],"destinations":["PXIChassis1TriggerBus3/PXI_Trig5"],"tickets":["t"]}
{"op":"injectFault","operation":"reserve","status":-54100,"skip":0,"times":1}
{"op":"reserve","session":"c1","ticket":"t","expect":-54100}
{"op":"reserve","session":"c1","ticket":"t"}
{"op":"injectFault","operation":"program","status":-54103,"skip":0,"times":1}
{"op":"program","session":"c1","ticket":"t","expect":-54103}
{"op":"program","session":"c1","ticket":"t"}
{"op":"injectFault","operation":"getInterconnectBuses","status":-54107,"skip":0,"times":1}
{"op":"createSession","session":"c2","name":"PXIChassis1","demotion":false,"expect":-54107}
{"op":"destroy","session":"c1","ticket":"t"}
{"op":"destroySession","session":"c1"}
]=])
run(${KELRA} run ${WORK}/faults.jsonl CAPTURE ${WORK}/faults.capture.jsonl)
expect(0)
run(${KELRA} replay ${WORK}/faults.capture.jsonl)
expect(1 ">> #3 thread 1 reserveRoute\\(session 1, ticket 1\\)\n"
  "code     recorded: -54100 \\(QZKELU_STATUS_CONFLICT\\)\n *replayed: 0 \\(QZKELRA_SUCCESS\\)\n"
  "summary: 9 calls, [0-9]+ matched, [1-9][0-9]* diverged")
run(${KELRA} replay --as-recorded ${WORK}/faults.capture.jsonl)
expect(0 "summary: 9 calls, 9 matched, 0 diverged")
run(${KELRA} capture show ${WORK}/faults.capture.jsonl)
expect(0 "failed at [0-9.]+ ms: reserveRoute ticket 1: -54100 QZKELU_STATUS_CONFLICT"
  "ticket 1 PXIChassis1TriggerBus1/PXI_Trig5|ticket 1 PXIChassis1TriggerBus3/PXI_Trig5: calculated")

# A newer format version is refused with what to do.
file(READ ${FIXTURES}/small.capture.jsonl small)
string(REPLACE "\"version\":1," "\"version\":2," newer "${small}")
file(WRITE ${WORK}/newer.jsonl "${newer}")
run(${KELRA} replay ${WORK}/newer.jsonl)
expect(2 "the capture's format version 2 is newer than this kelra reads \\(1\\)")

# kelra capture runs the command with capturing on; show and export read it.
run(${KELRA} capture -o ${WORK}/by-kelra-%p.jsonl -- ${KELRA} demo)
expect(0 "7. Everything torn down")
file(GLOB made ${WORK}/by-kelra-*.jsonl)
list(LENGTH made count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "kelra capture made ${count} files: ${made}")
endif()
run(${KELRA} capture show ${made})
expect(0 "session 1 PXIChassis1: created at"
  "calculated [0-9.]+ ms, reserved [0-9.]+ ms, programmed [0-9.]+ ms"
  "failed at [0-9.]+ ms: reserveRoute ticket [0-9]+: -54010 QZKELRA_ERROR_WIRED_OR_CONFLICT"
  "demotion at [0-9.]+ ms \\(reason 101, thread 2\\)")
run(${KELRA} capture export --trace-events ${WORK}/trace.json ${made})
expect(0)
file(READ ${WORK}/trace.json trace)
string(JSON events LENGTH "${trace}" traceEvents)
string(JSON demotion GET "${trace}" traceEvents 4 ph)
if(events LESS 100 OR NOT trace MATCHES "\"name\":\"demotion\",\"cat\":\"host\",\"ph\":\"i\"")
  message(FATAL_ERROR "trace events: ${events} events\n${trace}")
endif()

# A framework of 8 threads on 4 sessions replays clean.
if(HOST)
  run(${HOST} ${LIBRARY} CAPTURE ${WORK}/threads.jsonl)
  expect(0)
  run(${KELRA} replay ${WORK}/threads.jsonl)
  expect(0 "summary: 1128 calls, 1128 matched, 0 diverged")
endif()
