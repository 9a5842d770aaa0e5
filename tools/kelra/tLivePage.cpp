/*
 * Serves one HTML page and its JSON state over loopback HTTP, one request per connection. After
 * start has bound the acceptor, a single thread runs the io_context: accept re-arms itself and
 * hands each socket to a tConnection, which reads the request head, gets the whole reply from
 * answer, and closes. publish stores the state under mutex_, and stateText reads it under the same
 * lock on the server's thread. The generation number links the two: a poll that names the current
 * one gets no picture.
 */
#include "tLivePage.h"

#include <array>
#include <asio.hpp>
#include <chrono>
#include <random>

#include "tJson.h"

namespace kelra {

namespace {

// Requests are small: a request line and a few headers.
constexpr size_t kMostRequest = 8192;
// Covers the whole connection, reply included: the timer is armed once and not extended.
constexpr auto kRequestTime = std::chrono::seconds(5);

std::string response(const char* status, const char* type, const std::string& body) {
  std::string out = std::string("HTTP/1.1 ") + status + "\r\n";
  out += std::string("Content-Type: ") + type + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  // Nothing from elsewhere, ever: the page's own script and style only.
  out +=
      "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; connect-src 'self'; img-src data:; base-uri 'none'; "
      "form-action 'none'; frame-ancestors 'none'\r\n";
  out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  // The address holds the token: never pass it on.
  out += "Referrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
  return out + body;
}

// The value of `name` in a query ("a=1&token=x"), "" when absent.
std::string queryValue(const std::string& query, const std::string& name) {
  // Values are not percent-decoded and the first match wins. In "a=1&token=x", "a=1" fails to
  // match, at becomes 4, the missing '&' is clamped to 11, and "token=x" gives "x".
  size_t at = 0;
  while (at <= query.size()) {
    const size_t end = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, end - at);
    if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

}  // namespace

// io comes first because the acceptor is built on it and must be destroyed before it.
struct tLivePage::tServer {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
};

namespace {

// One connection: read the request head, answer, close; a client that
// sends too little in time is closed.
class tConnection : public std::enable_shared_from_this<tConnection> {
 public:
  tConnection(asio::ip::tcp::socket socket, tLivePage& page)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        buffer_(kMostRequest),
        page_(page) {}

  // The handlers' self keeps the connection alive until the last one has run, so the object must
  // already be owned by a shared_ptr.
  void start() {
    auto self = shared_from_this();
    timer_.expires_after(kRequestTime);
    timer_.async_wait([self](const asio::error_code& e) {
      // Cancelling passes an error, so only a real expiry closes the socket, which makes the
      // pending read or write fail.
      if (!e) self->socket_.close();
    });
    // A head that does not end within the buffer's kMostRequest bytes fails the read.
    asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                           [self](const asio::error_code& e, size_t) { self->read(e); });
  }

 private:
  void read(const asio::error_code& e) {
    if (e) {
      timer_.cancel();
      return;
    }
    std::istream in(&buffer_);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Kept in a member because asio::buffer only refers to the bytes, which must outlive the
    // asynchronous write.
    reply_ = page_.answer(line);
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_), [self](const asio::error_code&, size_t) {
      asio::error_code ignored;
      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
      self->socket_.close(ignored);
      self->timer_.cancel();
    });
  }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  asio::streambuf buffer_;
  tLivePage& page_;
  std::string reply_;
};

void accept(asio::ip::tcp::acceptor& acceptor, tLivePage& page) {
  acceptor.async_accept([&acceptor, &page](const asio::error_code& e, asio::ip::tcp::socket s) {
    // An aborted accept ends the chain; after other errors listening goes on.
    if (e == asio::error::operation_aborted) return;
    if (!e) std::make_shared<tConnection>(std::move(s), page)->start();
    accept(acceptor, page);
  });
}

}  // namespace

tLivePage::tLivePage(std::string token, std::string page)
    : token_(std::move(token)), page_(std::move(page)), server_(std::make_unique<tServer>()) {}

tLivePage::~tLivePage() {
  // stop does not wait for open connections; the join must come before the members go, as handlers
  // use them through page_.
  server_->io.stop();
  if (thread_.joinable()) thread_.join();
}

bool tLivePage::start(const std::string& address, uint16_t port, std::string& error) {
  asio::error_code e;
  const asio::ip::address ip = asio::ip::make_address(address, e);
  if (e || !ip.is_loopback()) {
    error = address + " is not a loopback address";
    return false;
  }
  const asio::ip::tcp::endpoint endpoint(ip, port);
  asio::ip::tcp::acceptor& acceptor = server_->acceptor;
  acceptor.open(endpoint.protocol(), e);
  if (!e) acceptor.bind(endpoint, e);
  if (!e) acceptor.listen(asio::socket_base::max_listen_connections, e);
  if (e) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + e.message();
    return false;
  }
  // Read back because port 0 lets the system choose at bind.
  port_ = acceptor.local_endpoint().port();
  // Queued before the thread starts, since run returns at once when it has no work.
  accept(acceptor, *this);
  thread_ = std::thread([this] { server_->io.run(); });
  return true;
}

void tLivePage::publish(const std::string& svg, bool live, const std::string& asOf,
                        const std::string& note) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (svg != svg_) {
    svg_ = svg;
    ++generation_;
  }
  live_ = live;
  asOf_ = asOf;
  note_ = note;
}

// Compares for inequality, not order, so a page holding a higher number from an earlier run still
// gets the picture.
std::string tLivePage::stateText(uint64_t after) {
  std::lock_guard<std::mutex> hold(mutex_);
  tJson state = tJson::object();
  state.set("generation", tJson::number(static_cast<int64_t>(generation_)));
  state.set("live", tJson::boolean(live_));
  state.set("asOf", tJson::string(asOf_));
  state.set("note", tJson::string(note_));
  // The picture only when the page has not got it yet.
  if (after != generation_) state.set("svg", tJson::string(svg_));
  return state.write();
}

std::string tLivePage::answer(const std::string& requestLine) {
  // "GET /path?query HTTP/1.1"
  const size_t space = requestLine.find(' ');
  const size_t second = requestLine.find(' ', space + 1);
  if (space == std::string::npos || second == std::string::npos) {
    return response("400 Bad Request", "text/plain", "bad request\n");
  }
  const std::string method = requestLine.substr(0, space);
  const std::string target = requestLine.substr(space + 1, second - space - 1);
  const size_t mark = target.find('?');
  const std::string path = target.substr(0, mark);
  const std::string query = mark == std::string::npos ? "" : target.substr(mark + 1);
  // Checked before method and path, so a request without the token learns nothing about which
  // paths exist.
  if (!sameToken(queryValue(query, "token"), token_)) {
    return response("403 Forbidden", "text/plain",
                    "forbidden: open the address kelra view printed, with its token\n");
  }
  if (method != "GET") return response("405 Method Not Allowed", "text/plain", "GET only\n");
  if (path == "/") return response("200 OK", "text/html; charset=utf-8", page_);
  if (path == "/state") {
    const std::string after = queryValue(query, "after");
    // Stands for "nothing seen yet". A missing or malformed number keeps it, so the picture is
    // sent; at most 19 digits are accepted, which always fit in 64 bits, so stoull cannot throw.
    uint64_t seen = UINT64_MAX;
    if (!after.empty() && after.find_first_not_of("0123456789") == std::string::npos &&
        after.size() < 20) {
      seen = std::stoull(after);
    }
    return response("200 OK", "application/json", stateText(seen));
  }
  return response("404 Not Found", "text/plain", "not found\n");
}

std::string tLivePage::newToken() {
  std::random_device random;
  std::string token;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = random();
    // Lowest four bits first: 0x1234abcd gives "dcba4321". Hexadecimal digits need no escaping in
    // a query.
    for (int j = 0; j < 8; ++j, bits >>= 4) token += kDigits[bits & 15];
  }
  return token;
}

bool tLivePage::sameToken(const std::string& a, const std::string& b) {
  // The length is no secret (always 32); the bytes are all looked at.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace kelra
