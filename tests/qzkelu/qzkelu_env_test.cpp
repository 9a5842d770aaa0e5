// The system named by QZKELU_SYSTEM at first use (set by the test's
// environment; see CMakeLists.txt).
#include <gtest/gtest.h>

#include <string>

#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

#if defined(QZKELU_ENV_BAD)
TEST(EnvironmentSystem, RefusedFileMakesTheManagerUnavailable) {
  // Capturing has to start before the first getInstance, because that call loads the file and
  // writes the message.
  testing::internal::CaptureStderr();
  tPlainStatus status = 0;
  EXPECT_EQ(iKelManager::getInstance(status), nullptr);
  EXPECT_EQ(status, QZKELU_STATUS_BAD_DESCRIPTION);
  const std::string said = testing::internal::GetCapturedStderr();
  // Searching for a part of the output leaves room for whatever precedes the file name, such as
  // its directory.
  EXPECT_NE(said.find("bad-system.json: buses[1].lines[2]: expected a whole number from 0 to "
                      "255 at 3:44"),
            std::string::npos)
      << said;
  // The status is cleared before each call, so the value found afterwards was written by that
  // call.
  status = 0;
  EXPECT_EQ(iKelManager2::getInstance(status), nullptr);
  EXPECT_EQ(status, QZKELU_STATUS_BAD_DESCRIPTION);
  status = 0;
  EXPECT_EQ(iKELObserver::create(status), nullptr);
  EXPECT_EQ(status, QZKELU_STATUS_BAD_DESCRIPTION);
  // Resetting brings the default system back.
  qzkelu_sim_reset();
  status = 0;
  EXPECT_NE(iKelManager::getInstance(status), nullptr);
  EXPECT_EQ(status, 0);
}
#else
TEST(EnvironmentSystem, FileReplacesTheDefault) {
  tPlainStatus status = 0;
  iKelManager* kel = iKelManager::getInstance(status);
  ASSERT_NE(kel, nullptr);
  tKelTextList names;
  kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_STREQ(names[0].c_str(), "EnvBus");
  // The manager pointer obtained before the reset is used again after it and now lists the default
  // system's 12 buses in place of the one from the file.
  qzkelu_sim_reset();
  names.clear();
  kel->getInterconnectBuses(kKelClassTrig, names, status, kKelListDefault);
  EXPECT_EQ(names.size(), 12u);
}
#endif

}  // namespace
