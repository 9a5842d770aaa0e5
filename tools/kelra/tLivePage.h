// The small web server behind kelra view: it serves one page and the state
// that the page asks for every 100 ms, on a loopback address only, to
// requests that carry its access token; every other request gets 403 (no
// token), 404 or 405.
//
// Owns its listening socket, its connections and the thread that runs
// them. The published state (picture, generation, liveness, times) is
// guarded by mutex_; publish may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kelra {

class tLivePage {
 public:
  // `page` is the HTML served at "/" (it polls "state").
  tLivePage(std::string token, std::string page);
  ~tLivePage();
  tLivePage(const tLivePage&) = delete;
  tLivePage& operator=(const tLivePage&) = delete;

  // Listens on `address` (a loopback address) and `port` (0: any free one)
  // and starts serving; false with the reason.
  bool start(const std::string& address, uint16_t port, std::string& error);
  uint16_t port() const { return port_; }

  // The state the page shows: `svg` (a new picture when it differs from the
  // last one), whether the manager answered, when it last did (`asOf`) and
  // what the page should say when it did not.
  void publish(const std::string& svg, bool live, const std::string& asOf, const std::string& note);

  // A random access token (128 bits, hexadecimal).
  static std::string newToken();
  // Equal texts, compared in time that does not depend on where they differ.
  static bool sameToken(const std::string& a, const std::string& b);
  // The answer to one request (status line, headers and body), given the
  // request's first line: what the server sends.
  std::string answer(const std::string& requestLine);

 private:
  struct tServer;  // the asio side
  std::string stateText(uint64_t after);

  const std::string token_;
  const std::string page_;
  uint16_t port_ = 0;
  std::unique_ptr<tServer> server_;
  std::thread thread_;

  std::mutex mutex_;  // guards the members below
  std::string svg_;
  uint64_t generation_ = 0;
  bool live_ = false;
  std::string asOf_, note_;
};

}  // namespace kelra
