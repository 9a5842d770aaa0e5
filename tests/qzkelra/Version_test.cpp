/*
 * Checks the reported version range and how a client's desired range is tested against it. The
 * fixture routes output text into a vector, so tests can check both the resulting status and the
 * exact message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qzhuxu/qzhuxuTestHooks.h"
#include "qzkelra/qzkelra.h"

namespace {

class VersionCheck : public ::testing::Test {
 protected:
  static void capture(const char* text, void* context) {
    // The text is copied into a string, so the entry does not depend on the caller's buffer.
    static_cast<std::vector<std::string>*>(context)->push_back(text);
  }
  void SetUp() override { qzhuxu_TEST_setOutputCapture(capture, &lines); }
  // Unhooks the capture before the vector it points to is destroyed with the fixture.
  void TearDown() override { qzhuxu_TEST_setOutputCapture(nullptr, nullptr); }
  std::vector<std::string> lines;
};

TEST_F(VersionCheck, VersionsAndStatusUntouched) {
  tPlainStatus status = -7;
  EXPECT_EQ(nQZKEL_1_8::getCurrentVersion(status).packed(), 0x0E20C000u);
  EXPECT_EQ(nQZKEL_1_8::getOldestCompatibleVersion(status).packed(), 0x03204000u);
  EXPECT_EQ(status, -7);
}

TEST_F(VersionCheck, Ranges) {
  // Overlap is enough: 0 to 0xFFFFFFFF passes. A newest of 0x03203FFF is one below the oldest
  // installed 0x03204000, giving -50253. A failure replaces the positive status 7, but an incoming
  // -1 stays.
  struct Case {
    uint32_t newest, oldest;
    tPlainStatus before, after;
  } cases[] = {
      {0x0E20C000u, 0x0E20C000u, 0, 0},
      {0x03204000u, 0x03204000u, 0, 0},  // both boundaries inclusive
      {0x0E20C000u, 0x0E20C001u, 0, -50000},
      {0x03203FFFu, 0x01000000u, 0, -50253},
      {0x0F000000u, 0x0E20C001u, 0, -50252},
      {0x0E20C000u, 0x03204000u, 7, 7},
      {0x0F000000u, 0x0E20C001u, 7, -50252},
      {0x0F000000u, 0x0E20C001u, -1, -1},
      {0xFFFFFFFFu, 0x00000000u, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.newest << " " << c.oldest);
    tPlainStatus status = c.before;
    lines.clear();
    nQZKEL_1_8::compareVersion(tSSVersion(c.newest), tSSVersion(c.oldest), status, "comp");
    EXPECT_EQ(status, c.after);
    // A line is written exactly when the status is negative because of this check.
    EXPECT_EQ(lines.size(), (c.after < 0 && c.before >= 0) ? 1u : 0u);
  }
}

TEST_F(VersionCheck, MessagesNameOldestFirst) {
  tPlainStatus status = 0;
  nQZKEL_1_8::compareVersion(tSSVersion(0x0F000000u), tSSVersion(0x0E20C001u), status, "myComp");
  // Needs its own status: the first call leaves -50252, and a negative incoming status would
  // suppress the second message.
  tPlainStatus anonymous = 0;
  nQZKEL_1_8::compareVersion(tSSVersion(0x03203FFFu), tSSVersion(0x01000000u), anonymous, nullptr);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[qzkelra] version check failed with status = -50252. Component 'myComp' desires the "
            "range 14.2.0f1 - 15.0.0?0 however the installed range is 3.2.0d0 - 14.2.0f0\n");
  // The low 12 bits of 0x03203FFF print as 4095.
  EXPECT_EQ(lines[1],
            "[qzkelra] version check failed with status = -50253. The calling component desires "
            "the range 1.0.0?0 - 3.2.0?4095 however the installed range is 3.2.0d0 - 14.2.0f0\n");
}

}  // namespace
