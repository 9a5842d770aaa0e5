// kelra watch: a live text view of a chassis, redrawn when the manager's
// state changes; without its service it keeps the last picture, marked
// stale, and connects again.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "CommandTable.h"
#include "commands/SnapshotView.h"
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
  // A key pressed within `milliseconds`, or 0; the arrow keys as kUp and
  // kDown.
  int key(int milliseconds) {
#if defined(_WIN32)
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (!_kbhit()) return 0;
    const int c = _getch();
    if (c == 0 || c == 224) {
      const int code = _getch();
      return code == 72 ? kUp : code == 80 ? kDown : 0;
    }
    return c;
#else
    const int c = next(milliseconds);
    if (c != 0x1b) return c;
    // An arrow key comes as ESC [ A (up) or ESC [ B (down).
    if (next(20) != '[') return 0;
    const int code = next(20);
    return code == 'A' ? kUp : code == 'B' ? kDown : 0;
#endif
  }

  static constexpr int kUp = 0x100, kDown = 0x101;

 private:
#if !defined(_WIN32)
  int next(int milliseconds) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) != 1) return 0;
    char c = 0;
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : 'q';  // end of input ends the view
  }
#endif

#if !defined(_WIN32)
  termios saved_{};
  bool active_ = false;
#endif
};

// The terminal's height in rows: LINES, the terminal's own, else 24.
size_t terminalHeight() {
  if (const char* lines = std::getenv("LINES")) {
    const long n = std::strtol(lines, nullptr, 10);
    if (n > 0) return static_cast<size_t>(n);
  }
#if !defined(_WIN32)
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) return size.ws_row;
#endif
  return 24;
}

// `text` wrapped to the width, after a blank or a '/' where it can be;
// continued lines indented.
std::string wrapped(const std::string& text, size_t width) {
  std::string out;
  for (const std::string& line : wrapText(text, width, 2)) out += line + "\n";
  return out;
}

struct tWatchOptions {
  std::string session;  // empty: every bus
  std::string filter;   // empty: every route named
  bool once = false;
};

int runWatch(const tWatchOptions& options, tOutput& out) {
  std::string why, error;
  if (options.once) {
    tChassisView view;
    if (const int code = firstView(options.session, view, out)) return code;
    filterView(view, options.filter);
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
  size_t scroll = 0;  // the first row shown below the heading
  auto nextTry = std::chrono::steady_clock::now();
  while (!gInterrupted) {
    const size_t width = terminalWidth(out);
    const bool live = serviceOrRetry(why, retry, nextTry);
    tChassisView view;
    std::string frame;
    const size_t height = terminalHeight();
    if (live && viewOf(options.session, view, error)) {
      filterView(view, options.filter);
      frame = drawTextFrame(view, width, height, "", scroll);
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
              wrapped("waiting for it, trying once a second", width) + "q: quit\n";
    } else {
      frame = drawTextFrame(
          last, width, height,
          wrapped("STALE: the manager service stopped; the picture below is of " + lastTime,
                  width) +
              wrapped("reconnecting once a second: " + (retry.empty() ? why : retry), width),
          scroll);
    }
    if (frame != shown) {
      // Home and clear, then the frame: one write, so it never shows
      // half-drawn; without its last line break, which would scroll a frame
      // of the terminal's height.
      std::fputs(("\x1b[H\x1b[2J" + frame.substr(0, frame.size() - 1)).c_str(), stdout);
      std::fflush(stdout);
      shown = frame;
    }
    const int key = keys.key(200);
    if (key == 'q' || key == 'Q' || key == 3) break;
    if (key == tRawKeys::kUp && scroll > 0) --scroll;
    if (key == tRawKeys::kDown) ++scroll;  // drawTextFrame stops it at the end
  }
  return 0;
}

}  // namespace

tRun setUpWatch(CLI::App& sub) {
  auto options = std::make_shared<tWatchOptions>();
  sub.add_option("--session", options->session, "chassis name (default: every bus)")
      ->type_name("NAME");
  sub.add_option("--filter", options->filter,
                 "name only the routes whose buses, token or owner contain TEXT")
      ->type_name("TEXT");
  sub.add_flag("--once", options->once, "print one frame and stop");
  return [options](tContext& c) { return runWatch(*options, c.out); };
}

}  // namespace kelra
