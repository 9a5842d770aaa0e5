// The line protocol between the model test's driver and its workers, over
// the worker's standard input and output.
//
// Driver to worker, one command per line, fields separated by tabs (the
// JSON texts of a calculation are compact and hold no tab):
//   SEQ create SESSION CHASSIS DEMOTION(0|1)
//   SEQ calculate SESSION SEEDS DESTINATIONS MODIFIERS
//   SEQ reserve|program|unprogram|unreserve|destroyRoute|path SESSION TICKET
//   SEQ destroySession SESSION
//   SEQ demote BUS
//   SEQ exit
// SESSION is the driver's number for a session of that worker.
//
// Worker to driver, one JSON object per line:
//   {"hello":{"pid":PID}}                       once, when it is ready
//   {"reply":SEQ,"code":C,"details":D,"answer":A}   per command, in order;
//       D is the status record's details (null without), A the answer
//       text (calculate, path), the terminal names (create), or null
//   {"demotion":SESSION,"reason":R,"code":C}    when a session's demotion
//       function is called, at any time
//   {"fatal":"TEXT"}                            before it gives up
#pragma once

#include <cstdint>
#include <string>

namespace nModel {

enum class tOp {
  kCreate,
  kCalculate,
  kReserve,
  kProgram,
  kUnprogram,
  kUnreserve,
  kDestroyRoute,
  kPath,
  kDestroySession,
  kDemote,
  kExit,
};

struct tCommand {
  uint64_t seq = 0;
  tOp op = tOp::kExit;
  int session = 0;
  uint32_t ticket = 0;
  std::string chassis;  // create
  bool demotion = false;
  std::string seeds, destinations, modifiers;  // calculate
  std::string bus;                             // demote
};

const char* opName(tOp op);
// The command as one line, ending in '\n'.
std::string encodeCommand(const tCommand& command);
// Reads a line (without its '\n'); false with `error` when it is no command.
bool decodeCommand(const std::string& line, tCommand& out, std::string& error);

// The worker's lines. `details` and `answer` are JSON texts or null (then
// written as null).
std::string helloLine(long pid);
std::string replyLine(uint64_t seq, int32_t code, const char* details, const char* answer);
std::string demotionLine(int session, uint32_t reason, int32_t code);
std::string fatalLine(const std::string& text);

}  // namespace nModel
