// kelra view: the chassis map as a live page in the browser, redrawn when
// the manager's state changes; without its service it keeps the last
// picture, marked stale, and connects again. Served on loopback only, to
// the holders of a random access token.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>

#include "CommandTable.h"
#include "commands/SnapshotView.h"
#include "tChassisView.h"
#include "tLivePage.h"
#include "tOutput.h"
#include "tSystem.h"

namespace kelra {

namespace {

std::atomic<bool> gStop{false};

void onStop(int) { gStop = true; }

struct tViewOptions {
  std::string session;
  std::string listen = "127.0.0.1:0";
  std::string filter;
};

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080" or "8080" (on
// 127.0.0.1); false when it is none of these.
bool splitListen(const std::string& text, std::string& address, uint16_t& port) {
  std::string portText = text;
  address = "127.0.0.1";
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    address = text.substr(1, close - 1);
    portText = text.substr(close + 2);
  } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    address = text.substr(0, colon);
    portText = text.substr(colon + 1);
    if (address == "localhost") address = "127.0.0.1";
  }
  if (portText.empty() || portText.size() > 5 ||
      portText.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned long n = std::stoul(portText);
  if (n > 65535) return false;
  port = static_cast<uint16_t>(n);
  return true;
}

// The live page: kelra map's page, with a line that says how fresh it is,
// polling the state every 100 ms.
std::string livePage(const std::string& title) {
  // An icon of its own, so that the browser asks for none (which would
  // come back 403, without the token).
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<link rel=\"icon\" href=\"data:,\">\n";
  tChassisView named;
  named.title = title;
  // The title through the same escaping as the picture's.
  const std::string svg = drawSvg(named);
  const size_t from = svg.find("<title>"), to = svg.find("</title>");
  page += svg.substr(from, to + 8 - from) + "\n<style>" + pageStyle() + "</style>\n</head>\n";
  page +=
      "<body>\n<div id=\"bar\"><span id=\"status\">connecting</span><input id=\"filter\" "
      "type=\"search\" placeholder=\"filter: session, token or owner\" aria-label=\"filter\">"
      "</div>\n<div id=\"map\"></div>\n<div id=\"tip\" hidden></div>\n<script>";
  page += pageScript();
  page += R"js((function () {
  var token = new URLSearchParams(location.search).get('token') || '';
  var generation = -1;
  var status = document.getElementById('status');
  var map = document.getElementById('map');
  function say(text, stale) {
    status.textContent = text;
    status.className = stale ? 'stale' : 'live';
    document.body.setAttribute('data-live', stale ? 'false' : 'true');
  }
  function poll() {
    fetch('state?token=' + encodeURIComponent(token) + '&after=' + generation, {cache: 'no-store'})
      .then(function (r) {
        if (!r.ok) throw new Error('status ' + r.status);
        return r.json();
      })
      .then(function (s) {
        if (s.svg !== undefined) {
          map.innerHTML = s.svg;
          generation = s.generation;
          document.body.setAttribute('data-generation', String(generation));
          window.kelraFilter();
        }
        if (s.live) say('live, as of ' + s.asOf, false);
        else say('STALE: ' + s.note + '; the picture is of ' + s.asOf, true);
      })
      .catch(function () {
        say('STALE: kelra view does not answer; the picture is as last shown', true);
      })
      .then(function () { setTimeout(poll, 100); });
  }
  poll();
})();
)js";
  page += "</script>\n</body>\n</html>\n";
  return page;
}

int runView(const tViewOptions& options, tOutput& out) {
  std::string address, why, error;
  uint16_t port = 0;
  if (!splitListen(options.listen, address, port)) {
    out.usage("view", "--listen " + options.listen + ": ADDRESS:PORT or PORT expected");
    return kExitUsage;
  }
  tChassisView view;
  // A first picture, or nothing to serve.
  if (const int code = firstView(options.session, view, out)) return code;
  const std::string token = tLivePage::newToken();
  tLivePage page(token, livePage(view.title));
  std::string started;
  if (!page.start(address, port, started)) {
    // Every local user reaches a loopback address; nothing else is taken.
    out.usage("view", "--listen " + options.listen + ": " + started +
                          " (kelra view serves loopback only: 127.0.0.1 or ::1)");
    return kExitUsage;
  }
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  out.line("kelra view: http://" + host + ":" + std::to_string(page.port()) + "/?token=" + token);
  out.line(
      "(the token keeps other users of this machine out: pass the address to no one; "
      "Ctrl-C stops)");
  std::fflush(stdout);
  // A fresh snapshot every 50 ms, so that the page, which asks every 100 ms,
  // shows a change within 200 ms; without the service, the last picture
  // stays, and kelra tries to connect again once a second.
  std::string lastTime = clockTime(), retry, svg;
  filterView(view, options.filter);
  svg = drawSvg(view);
  page.publish(svg, true, lastTime, "");
  auto nextTry = std::chrono::steady_clock::now();
  while (!gStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool live = serviceOrRetry(why, retry, nextTry);
    tChassisView fresh;
    if (live && viewOf(options.session, fresh, error)) {
      filterView(fresh, options.filter);
      svg = drawSvg(fresh);
      lastTime = clockTime();
      page.publish(svg, true, lastTime, "");
    } else if (live && managerService(why)) {
      page.publish(svg, false, lastTime, error);
    } else {
      page.publish(svg, false, lastTime,
                   "the manager service stopped; reconnecting once a second: " +
                       (retry.empty() ? why : retry));
    }
  }
  return 0;
}

}  // namespace

tRun setUpView(CLI::App& sub) {
  auto options = std::make_shared<tViewOptions>();
  sub.add_option("--session", options->session, "chassis name (default: every bus)")
      ->type_name("NAME");
  sub.add_option("--listen", options->listen,
                 "loopback address and port to serve on (default 127.0.0.1:0, any free port)")
      ->type_name("ADDRESS:PORT");
  sub.add_option("--filter", options->filter,
                 "name only the routes whose buses, token or owner contain TEXT")
      ->type_name("TEXT");
  return [options](tContext& c) { return runView(*options, c.out); };
}

}  // namespace kelra
