// kelra view's server, its answers alone: the token decides first (403),
// then the method (405) and the path (404); the state carries the picture
// only when it is new to the asker. The page in a browser, with a service
// and other processes, is tests/browser/view_test.mjs.
#include "tLivePage.h"

#include <gtest/gtest.h>

#include <string>

namespace kelra {
namespace {

// Skips the nine characters of "HTTP/1.1 " and takes the three digits after them: "HTTP/1.1 403
// ..." gives "403". An answer shorter than nine characters makes substr throw, which fails the
// test.
std::string statusOf(const std::string& answer) { return answer.substr(9, 3); }

TEST(LivePage, AnswersOnlyWithTheToken) {
  const std::string token = tLivePage::newToken();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(tLivePage::newToken(), token);
  tLivePage page(token, "<html>the page</html>");
  std::string other = token;
  // Differs in the last digit alone and is still 32 hex digits, so a check of length, alphabet or
  // prefix would let it through. The assertion on the size above keeps index 31 in range.
  other[31] = other[31] == '0' ? '1' : '0';
  struct tCase {
    std::string line;
    const char* status;
  };
  const tCase cases[] = {
      {"GET / HTTP/1.1", "403"},
      {"GET /?token= HTTP/1.1", "403"},
      {"GET /?token=" + other + " HTTP/1.1", "403"},
      {"GET /?token=" + token.substr(0, 31) + " HTTP/1.1", "403"},
      {"GET /state HTTP/1.1", "403"},
      {"POST /?token=" + token + " HTTP/1.1", "405"},
      {"GET /elsewhere?token=" + token + " HTTP/1.1", "404"},
      {"GET /?a=1&token=" + token + " HTTP/1.1", "200"},
      {"GET /state?token=" + token + "&after=0 HTTP/1.1", "200"},
      {"nonsense", "400"},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string answer = page.answer(c.line);
    EXPECT_EQ(statusOf(answer), c.status);
    EXPECT_NE(answer.find("Content-Security-Policy: default-src 'none';"), std::string::npos);
    // The page's text may appear only in a 200 for the page itself: a refusal must not leak it,
    // and /state answers 200 without it. Searching the line for "state" cannot hit the token,
    // whose digits are hex.
    EXPECT_EQ(answer.find("the page") != std::string::npos,
              std::string(c.status) == "200" && c.line.find("state") == std::string::npos);
  }
}

TEST(LivePage, StateCarriesANewPictureOnly) {
  const std::string token = tLivePage::newToken();
  tLivePage page(token, "");
  page.publish("<svg>one</svg>", true, "10:00:00", "");
  const std::string state = "GET /state?token=" + token + "&after=";
  EXPECT_NE(
      page.answer(state + "0 HTTP/1.1")
          .find(R"("generation":1,"live":true,"asOf":"10:00:00","note":"","svg":"<svg>one</svg>")"),
      std::string::npos);
  // The asker already has generation 1, so even the "svg" member's name must be absent.
  EXPECT_EQ(page.answer(state + "1 HTTP/1.1").find("svg"), std::string::npos);
  // The same picture again: no new generation; stale says why.
  page.publish("<svg>one</svg>", false, "10:00:00", "the service stopped");
  // The closing brace right after the note shows that no "svg" member follows.
  EXPECT_NE(
      page.answer(state + "1 HTTP/1.1")
          .find(R"("generation":1,"live":false,"asOf":"10:00:00","note":"the service stopped"})"),
      std::string::npos);
  page.publish("<svg>two</svg>", true, "10:00:05", "");
  EXPECT_NE(page.answer(state + "1 HTTP/1.1").find(R"("generation":2,)"), std::string::npos);
  // An "after" that is no number still gets the current picture.
  EXPECT_NE(page.answer(state + "x HTTP/1.1").find("<svg>two</svg>"), std::string::npos);
}

TEST(LivePage, ListensOnLoopbackOnly) {
  // Two wildcard addresses, one that is not loopback, and a name: each is refused with the same
  // message.
  for (const char* address : {"0.0.0.0", "192.0.2.1", "::", "example"}) {
    SCOPED_TRACE(address);
    tLivePage page(tLivePage::newToken(), "");
    std::string error;
    EXPECT_FALSE(page.start(address, 0, error));
    EXPECT_EQ(error, std::string(address) + " is not a loopback address");
  }
  tLivePage page(tLivePage::newToken(), "");
  std::string error;
  // Port 0 lets the system pick a free port; port() must then tell the real one.
  ASSERT_TRUE(page.start("127.0.0.1", 0, error)) << error;
  EXPECT_NE(page.port(), 0);
}

}  // namespace
}  // namespace kelra
