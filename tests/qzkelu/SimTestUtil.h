// The fixture of the simulated system's tests; its snapshot is read with
// SnapshotTestUtil.h.
#pragma once

#include <gtest/gtest.h>

#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

// Every test starts from the embedded default system.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override { qzkelu_sim_reset(); }
  void TearDown() override { qzkelu_sim_reset(); }

  static iKelManager& kel() {
    tPlainStatus status = 0;
    iKelManager* kel = iKelManager::getInstance(status);
    EXPECT_EQ(status, 0);
    return *kel;
  }
  static iKelManager2& routes() {
    tPlainStatus status = 0;
    iKelManager2* routes = iKelManager2::getInstance(status);
    EXPECT_EQ(status, 0);
    return *routes;
  }
};
