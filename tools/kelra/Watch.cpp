/*
 * Shows the manager's snapshot as a live terminal view or writes it to a picture file, and starts
 * the manager service where the build has it. Both views go through viewOf, which takes a fresh
 * snapshot and turns it into a tChassisView for the drawing functions. The live loop draws, then
 * waits briefly for a key, until a quit key or the interrupt flag ends it.
 */
#include "Watch.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "qzkelu/qzkelu_sim.h"
#include "tAdaptor.h"
#include "tChassisView.h"

#if defined(_WIN32)
#include <conio.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#if defined(QZKELRA_KELRA_SERVE)
#include "tService.h"
#endif

namespace kelra {

namespace {

// The only state shared with the signal handler, which does nothing but set it; runWatch tests it
// once per round.
std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted = true; }

std::string takeSnapshot() {
  // The first call only asks for the size. The second may see another state, so the text is cut to
  // the smaller of both sizes, which also drops the extra byte for the terminator.
  const size_t n = qzkelu_sim_snapshot(nullptr, 0);
  std::string text(n + 1, '\0');
  const size_t again = qzkelu_sim_snapshot(&text[0], text.size());
  text.resize(again < n ? again : n);
  return text;
}

size_t terminalWidth() {
#if !defined(_WIN32)
  // Fails when standard output is no terminal; then COLUMNS decides, and 80 if that is missing or
  // not a positive number.
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::atol(columns);
    if (n > 0) return static_cast<size_t>(n);
  }
  return 80;
}

// Keys without waiting for Enter while the view runs; restored on the way
// out.
class tRawKeys {
 public:
  tRawKeys() {
#if !defined(_WIN32)
    // Stays false when input is no terminal or its settings cannot be read, so the destructor
    // never restores settings that were not saved.
    active_ = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (active_) {
      termios raw = saved_;
      // ISIG is left on, so Ctrl-C still raises SIGINT.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
#endif
  }
  ~tRawKeys() {
#if !defined(_WIN32)
    if (active_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
#endif
  }
  // A key pressed within `milliseconds`, or 0.
  int key(int milliseconds) {
#if defined(_WIN32)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return _kbhit() ? _getch() : 0;
#else
    pollfd p{STDIN_FILENO, POLLIN, 0};
    // A signal also ends the wait with 0, so the caller gets to test its interrupt flag at once.
    if (::poll(&p, 1, milliseconds) != 1) return 0;
    char c = 0;
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : 'q';  // end of input ends the view
#endif
  }

 private:
#if !defined(_WIN32)
  termios saved_{};
  bool active_ = false;
#endif
};

bool viewOf(const std::string& session, tChassisView& view) {
  std::string error;
  if (!buildChassisView(takeSnapshot(), session, view, error)) {
    std::fprintf(stderr, "kelra: cannot read the manager's snapshot: %s\n", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int runWatch(const tWatchOptions& options) {
  tChassisView view;
  // A first look before the terminal is changed, so an unreadable snapshot fails early.
  if (!viewOf(options.session, view)) return kExitCallFailed;
  if (options.once) {
    std::fputs(drawText(view, terminalWidth()).c_str(), stdout);
    return 0;
  }
  std::signal(SIGINT, onInterrupt);
  // Restores the terminal on every return below, including the one after a failed snapshot.
  tRawKeys keys;
  std::string shown;
  while (!gInterrupted) {
    if (!viewOf(options.session, view)) return kExitCallFailed;
    const std::string frame = drawText(view, terminalWidth()) + "q: quit\n";
    if (frame != shown) {
      // Home and clear, then the frame: one write, so it never flickers half-drawn.
      std::fputs(("\x1b[H\x1b[2J" + frame).c_str(), stdout);
      std::fflush(stdout);
      shown = frame;
    }
    // The wait is also the refresh interval: a new snapshot about every 200 ms, or sooner after a
    // key.
    const int key = keys.key(200);
    if (key == 'q' || key == 'Q' || key == 3) break;
  }
  return 0;
}

int runMap(const tMapOptions& options) {
  const std::string& out = options.output;
  // The size test demands a name before the ending, so ".svg" alone is refused.
  const bool svg = out.size() > 4 && out.compare(out.size() - 4, 4, ".svg") == 0;
  const bool html = out.size() > 5 && out.compare(out.size() - 5, 5, ".html") == 0;
  if (!svg && !html) {
    std::fprintf(stderr, "kelra: map: -o %s: the file must end in .svg or .html\n", out.c_str());
    return kExitUsage;
  }
  tChassisView view;
  if (!viewOf(options.session, view)) return kExitCallFailed;
  // Checked before the file is opened, as opening would empty an existing one.
  if (view.buses.empty()) {
    std::fprintf(stderr, "kelra: map: no bus of the session %s\n", options.session.c_str());
    return kExitCallFailed;
  }
  std::ofstream file(out, std::ios::binary);
  file << (svg ? drawSvg(view) : drawHtml(view));
  // Closing flushes the buffer, so the test below also catches errors of the last write.
  file.close();
  if (!file) {
    std::fprintf(stderr, "kelra: map: cannot write %s\n", out.c_str());
    return kExitCallFailed;
  }
  return 0;
}

int runServe(const std::string& endpoint, const std::string& system) {
#if defined(QZKELRA_KELRA_SERVE)
  nQzkelud::tServiceOptions options;
  options.endpoint = endpoint;
  options.system = system;
  return nQzkelud::runService(options);
#else
  (void)endpoint;
  (void)system;
  std::fprintf(stderr, "kelra: serve: this build has no manager service\n");
  return kExitUsage;
#endif
}

}  // namespace kelra
