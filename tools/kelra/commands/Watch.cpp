// kelra watch: a live text view of a chassis, redrawn when the manager's
// state changes; without its service it keeps the last picture, marked
// stale, and connects again.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <thread>

#include "CommandTable.h"
#include "commands/SnapshotView.h"
#include "qzkelu/qzkelu_sim.h"
#include "tChassisView.h"
#include "tOutput.h"
#include "tSystem.h"
#include "tTable.h"

#if defined(_WIN32)
#include <conio.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kelra {

namespace {

std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted = true; }

// The terminal's width; 80 when output is no terminal.
size_t terminalWidth(const tOutput& out) {
  const size_t width = out.width();
  return width > 0 ? width : 80;
}

// Keys without waiting for Enter while the view runs; restored on the way
// out.
class tRawKeys {
 public:
  tRawKeys() {
#if !defined(_WIN32)
    active_ = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0;
    if (active_) {
      termios raw = saved_;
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

// `text` wrapped to the width, after a blank or a '/' where it can be;
// continued lines indented.
std::string wrapped(const std::string& text, size_t width) {
  std::string out;
  for (const std::string& line : wrapText(text, width, 2)) out += line + "\n";
  return out;
}

std::string clockTime() {
  const std::time_t now = std::time(nullptr);
  char text[16] = "?";
  if (const std::tm* local = std::localtime(&now))
    std::strftime(text, sizeof text, "%H:%M:%S", local);
  return text;
}

struct tWatchOptions {
  std::string session;  // empty: every bus
  bool once = false;
};

int runWatch(const tWatchOptions& options, tOutput& out) {
  std::string why, error;
  if (options.once) {
    tChassisView view;
    if (!managerService(why) || !viewOf(options.session, view, error)) {
      const bool lost = !managerService(why);
      tReport r;
      r.message = lost ? why : error;
      out.report(r);
      return lost ? kExitNoService : kExitCallFailed;
    }
    std::istringstream frame(drawText(view, terminalWidth(out)));
    for (std::string line; std::getline(frame, line);) out.line(line);
    return 0;
  }
  std::signal(SIGINT, onInterrupt);
  tRawKeys keys;
  std::string shown;
  // Without its service the view keeps the last picture, marked stale, and
  // tries to connect again once a second (watch holds nothing of the old
  // connection: snapshots only).
  tChassisView last;
  bool seen = false;  // `last` holds a picture
  std::string lastTime, retry;
  auto nextTry = std::chrono::steady_clock::now();
  while (!gInterrupted) {
    const size_t width = terminalWidth(out);
    bool live = managerService(why);
    if (!live && std::chrono::steady_clock::now() >= nextTry) {
      char message[1024] = {};
      live = qzkelu_sim_reconnect(message, sizeof message) == 0;
      retry = live ? std::string() : std::string(message);
      nextTry = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    tChassisView view;
    std::string frame;
    if (live && viewOf(options.session, view, error)) {
      frame = drawText(view, width);
      last = std::move(view);
      seen = true;
      lastTime = clockTime();
    } else if (live && managerService(why)) {
      tReport r;
      r.message = error;
      out.report(r);
      return kExitCallFailed;
    } else if (!seen) {
      frame = wrapped(retry.empty() ? why : retry, width) +
              wrapped("waiting for it, trying once a second", width);
    } else {
      frame = wrapped("STALE: the manager service stopped; the picture below is of " + lastTime,
                      width) +
              wrapped("reconnecting once a second: " + (retry.empty() ? why : retry), width) +
              drawText(last, width);
    }
    frame += "q: quit\n";
    if (frame != shown) {
      // Home and clear, then the frame: one write, so it never shows half-drawn.
      std::fputs(("\x1b[H\x1b[2J" + frame).c_str(), stdout);
      std::fflush(stdout);
      shown = frame;
    }
    const int key = keys.key(200);
    if (key == 'q' || key == 'Q' || key == 3) break;
  }
  return 0;
}

}  // namespace

tRun setUpWatch(CLI::App& sub) {
  auto options = std::make_shared<tWatchOptions>();
  sub.add_option("--session", options->session, "chassis name (default: every bus)")
      ->type_name("NAME");
  sub.add_flag("--once", options->once, "print one frame and stop");
  return [options](tContext& c) { return runWatch(*options, c.out); };
}

}  // namespace kelra
