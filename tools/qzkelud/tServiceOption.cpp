/*
 * Turns command-line words into tServiceOptions fields, and prints the help from the same data.
 * Each row of the table pairs an option's name and help text with a setter; parseServiceOptions()
 * finds the row by name and passes the next word to its setter, which checks it, with number()
 * where it is numeric, and stores it. serviceHelp() walks the same rows, so a new row is parsed
 * and documented without touching either function.
 */
#include "tServiceOption.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "qzkelu/remote/tRemoteProtocol.h"

namespace nQzkelud {

namespace {

// A decimal number from `least` to `most`; no sign, no suffix.
bool number(const std::string& text, unsigned long long least, unsigned long long most,
            unsigned long long& out) {
  // strtoull itself skips leading blanks and accepts a sign, and it would turn "-1" into the
  // largest value, so the first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would make a good number
  // look refused.
  errno = 0;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 10);
  // The end check refuses suffixes: "64M" stops at 'M'. `out` is written only on success.
  if (*end != '\0' || errno != 0 || n < least || n > most) return false;
  out = n;
  return true;
}

// The field is a template argument, so each instantiation is a plain function that fits the
// table's `set` pointer. SIZE_MAX as the upper bound keeps the cast to size_t lossless where
// size_t is narrower than unsigned long long.
template <size_t tServiceOptions::*kField>
bool setBytes(tServiceOptions& options, const std::string& value, std::string& error) {
  unsigned long long n = 0;
  if (!number(value, 4096, SIZE_MAX, n)) {
    error = "a number of bytes from 4096";
    return false;
  }
  options.*kField = static_cast<size_t>(n);
  return true;
}

bool setEndpoint(tServiceOptions& options, const std::string& value, std::string& error) {
  if (value.empty()) {
    error = "an endpoint, not empty";
    return false;
  }
  options.endpoint = value;
  return true;
}

// An empty value is accepted here, unlike for the endpoint and the log: in tServiceOptions it
// means that no description file is given. Nothing is refused, so the error parameter stays
// unnamed.
bool setSystem(tServiceOptions& options, const std::string& value, std::string&) {
  options.system = value;
  return true;
}

bool setLog(tServiceOptions& options, const std::string& value, std::string& error) {
  if (value.empty()) {
    error = "a file name, not empty";
    return false;
  }
  options.logFile = value;
  return true;
}

// The upper bound is the protocol's frame limit, but the message and the help text spell it out by
// hand, so they must be changed along with kMaxFrameSize.
bool setMaxResponse(tServiceOptions& options, const std::string& value, std::string& error) {
  unsigned long long n = 0;
  if (!number(value, 1024, nQzkeluRemote::kMaxFrameSize, n)) {
    error = "a number of bytes from 1024 to 16777216";
    return false;
  }
  options.maxResponse = static_cast<size_t>(n);
  return true;
}

bool setFrameTimeout(tServiceOptions& options, const std::string& value, std::string& error) {
  unsigned long long n = 0;
  if (!number(value, 1, 86400, n)) {
    error = "a number of seconds from 1 to 86400";
    return false;
  }
  options.frameTimeout = static_cast<unsigned>(n);
  return true;
}

}  // namespace

const std::vector<tServiceOption>& serviceOptions() {
  // Built on the first call and kept until the process ends, so callers may hold references and
  // pointers to its rows.
  static const std::vector<tServiceOption> table = {
      {"--endpoint", "E",
       "socket path (POSIX) or pipe name (Windows); default: the user's default\n"
       "endpoint, which QZKELU_SERVER=default names",
       setEndpoint},
      {"--system", "FILE", "system description to serve instead of the default", setSystem},
      {"--log", "FILE",
       "append the log to FILE (default: standard error; under systemd, the\n"
       "journal, with each line's priority)",
       setLog},
      {"--max-unread", "BYTES",
       "responses a client may leave unread before its connection is closed\n"
       "(default 64 MiB)",
       setBytes<&tServiceOptions::maxUnread>},
      {"--max-unread-total", "BYTES",
       "responses all clients together may leave unread; the client that takes\n"
       "them past it is closed (default 512 MiB)",
       setBytes<&tServiceOptions::maxUnreadTotal>},
      {"--max-buffered", "BYTES",
       "bytes of unfinished requests all clients together may hold; the client\n"
       "that takes them past it is closed (default 256 MiB)",
       setBytes<&tServiceOptions::maxBuffered>},
      {"--frame-timeout", "SECONDS",
       "time within which a request that has begun must arrive whole, else its\n"
       "connection is closed (default 10)",
       setFrameTimeout},
      {"--max-response", "BYTES",
       "largest response sent; a longer one is answered with\n"
       "QZKELU_STATUS_OUT_OF_MEMORY (1 KiB to 16 MiB, default 16 MiB, the frame\n"
       "limit)",
       setMaxResponse},
  };
  return table;
}

// Options are applied as they are read: a repeated one overwrites the earlier value, and after a
// failure `options` keeps what the words before it set.
bool parseServiceOptions(int argc, char** argv, int first, tServiceOptions& options,
                         std::string& error) {
  const auto& table = serviceOptions();
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const tServiceOption* option = nullptr;
    for (const tServiceOption& o : table) {
      if (arg == o.name) option = &o;
    }
    if (option == nullptr) {
      error = "unknown option " + arg + " (expected";
      for (size_t k = 0; k < table.size(); ++k) {
        error += std::string(k == 0 ? " " : ", ") + table[k].name + " " + table[k].valueName;
      }
      error += ")";
      return false;
    }
    if (i + 1 >= argc) {
      error = arg + " needs a value";
      return false;
    }
    // The next word is taken as the value whatever it looks like: "--log --system" names a log
    // file "--system". The increment makes the loop skip it.
    const std::string value = argv[++i];
    std::string why;
    if (!option->set(options, value, why)) {
      error = arg + " " + value + ": " + why;
      return false;
    }
  }
  return true;
}

std::string serviceHelp() {
  std::string usage = "usage: qzkelud";
  // `line` mirrors only the last line of `usage`, to measure its width.
  std::string line = usage;
  for (const tServiceOption& o : serviceOptions()) {
    const std::string word = std::string(" [") + o.name + " " + o.valueName + "]";
    // A line may fill 79 columns exactly: "usage: qzkelud" is 14 wide, the first three options
    // bring it to 58, and " [--max-unread BYTES]" adds 21 to make 79, so the wrap comes before the
    // next one.
    if (line.size() + word.size() > 79) {
      usage += "\n              ";
      line = "              ";
    }
    usage += word;
    line += word;
  }
  std::string text = usage + "\n       qzkelud --version | --help\n";
  text += "Serves one simulated interconnect system to the processes of this user.\n";
  for (const tServiceOption& o : serviceOptions()) {
    text += std::string("  ") + o.name + " " + o.valueName + "\n";
    std::string help = o.help;
    size_t at = 0;
    // Splits the help at its newlines to indent each piece. The last piece has no newline after it
    // and ends the loop through the break.
    while (at <= help.size()) {
      const size_t end = help.find('\n', at);
      text += "      " + help.substr(at, end == std::string::npos ? end : end - at) + "\n";
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  text +=
      "  --version\n      print the version and the protocol version, and exit\n"
      "  -h, --help\n      print this help, and exit\n"
      "Clients use it with QZKELU_SERVER=E. Stops on SIGINT/SIGTERM.\n";
  return text;
}

std::string serviceVersion() {
  return std::string("qzkelud ") + QZKELUD_VERSION + " (protocol " +
         std::to_string(nQzkeluRemote::kProtocolVersion) + ")";
}

}  // namespace nQzkelud
