// Run with QZHUXU_FAIL_ALLOC=1: the library's first allocation at start-up
// fails, so loading it fails as a whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AbiHost.h"
#include "qzhuxu/qzhuxuTestHooks.h"

namespace {

std::vector<std::string> gLogged;

void capture(const char* text, void*) { gLogged.push_back(text); }

TEST(LoadFailure, IsLoggedAndRefusesEveryExport) {
  qzhuxu_TEST_setOutputCapture(capture, nullptr);
  abihost::tLibrary library;
  std::string error;
  bool loaded = library.load(QZKELRA_LIBRARY, error);
  qzhuxu_TEST_setOutputCapture(nullptr, nullptr);
  ASSERT_EQ(gLogged.size(), 1u);
  EXPECT_THAT(gLogged[0], ::testing::StartsWith("DllMain(DLL_PROCESS_ATTACH) of "));
  EXPECT_THAT(gLogged[0], ::testing::HasSubstr("qzkelra"));
  EXPECT_THAT(gLogged[0], ::testing::EndsWith(" failed with status -50352\n"));
#if defined(_WIN32)
  // The system refuses to load a DLL whose entry point fails.
  EXPECT_FALSE(loaded);
#else
  // A shared object stays loaded but refuses every export.
  ASSERT_TRUE(loaded) << error;
  const abihost::tExports& x = library.x;
  abihost::tHostStatus status;
  EXPECT_EQ(x.createSession("PXIChassis1", nullptr, status.get()), nullptr);
  EXPECT_EQ(status->code, -50352);
  EXPECT_EQ(status.details(), "{}");
  abihost::tHostStatus warned(3);
  char* text = nullptr;
  EXPECT_EQ(x.calculateRoute(nullptr, "[]", "[]", "{}", &text, warned.get()), 0);
  EXPECT_EQ(warned->code, -50352);
  EXPECT_EQ(text, nullptr);
  abihost::tHostStatus more;
  EXPECT_EQ(x.getAllTerminals(nullptr, more.get()), nullptr);
  EXPECT_EQ(x.getStringAttribute(nullptr, "name", more.get()), nullptr);
  EXPECT_EQ(more->code, -50352);
  x.destroyRoute(nullptr, 1);
  x.destroySession(nullptr);
  EXPECT_EQ(x.getAPIVersion(), 2u);
#endif
}

}  // namespace
