// The manager service on Windows: qzkelud on a named pipe, this process and
// a second one (pipe_client) as its clients. A line this process reserved is
// refused to the other as the manager's conflict.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "SnapshotTestUtil.h"
#include "qzkelu/qzkelu.h"
#include "qzkelu/qzkelu_sim.h"

namespace {

std::string besideThisProgram(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + name;
}

// Starts `command`; its process handle (null when it cannot start).
HANDLE start(std::string command) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// The exit code of `process` within `milliseconds`, or -1.
long finish(HANDLE process, DWORD milliseconds) {
  DWORD code = 0;
  const bool done = WaitForSingleObject(process, milliseconds) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process, &code);
  if (!done) TerminateProcess(process, 99);
  CloseHandle(process);
  return done ? static_cast<long>(code) : -1;
}

TEST(PipeService, ConflictBetweenProcessesOverANamedPipe) {
  const std::string endpoint = "\\\\.\\pipe\\qzkelud-test-" + std::to_string(GetCurrentProcessId());
  HANDLE service = start("\"" + besideThisProgram("qzkelud.exe") + "\" --endpoint " + endpoint);
  ASSERT_NE(service, nullptr);
  int32_t connected = QZKELU_STATUS_NO_SERVICE;
  for (int i = 0; i < 500 && connected != 0; ++i) {
    connected = qzkelu_sim_connect(endpoint.c_str());
    if (connected != 0) Sleep(20);
  }
  ASSERT_EQ(connected, 0);

  tPlainStatus status = 0;
  iKelManager2* routes = iKelManager2::getInstance(status);
  ASSERT_NE(routes, nullptr);
  tInterconnectRouteRequest request;
  request.sourceBus.assign("B1");
  request.destinationBus.assign("B1");
  request.deviceToken.assign("first");
  request.sourceLine = request.destinationLine = 3;
  tKelRouteHandle handle = 0;
  routes->createRoute(request, handle, status);
  routes->reserve(handle, status);
  ASSERT_EQ(status, 0);

  // The other process meets the reservation: exit code 0 means it was
  // refused with QZKELU_STATUS_CONFLICT.
  HANDLE other =
      start("\"" + besideThisProgram("qzkelu_pipe_client.exe") + "\" " + endpoint + " 3");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(finish(other, 30000), 0);

  // Once released here, the line is the other's to take (exit code 2).
  routes->unreserve(handle, status);
  routes->deleteRoute(handle, status);
  other = start("\"" + besideThisProgram("qzkelu_pipe_client.exe") + "\" " + endpoint + " 3");
  EXPECT_EQ(finish(other, 30000), 2);

  // The clock bus this process made is shared with the other, and stays
  // this process's when the other lets go.
  iKelManager* kel = iKelManager::getInstance(status);
  ASSERT_NE(kel, nullptr);
  tLineSet zero;
  zero.add(0);
  const tKelText none;
  iInterconnectBus* clock = kel->createInterconnectBus(
      "PXIChassis1Clk10In1_Vesk", kKelClassTrig, kKelTypeClock, zero, none, status, 0, 1, none);
  ASSERT_NE(clock, nullptr);
  other = start("\"" + besideThisProgram("qzkelu_pipe_client.exe") + "\" " + endpoint + " clock");
  EXPECT_EQ(finish(other, 30000), 3);

  const std::string snapshot = snapshottest::snapshot();
  EXPECT_NE(snapshot.find("\"routes\":[]"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"name\":\"PXIChassis1Clk10In1_Vesk\""), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find("\"holders\":[{\"pid\":" + std::to_string(GetCurrentProcessId()) + ","),
            std::string::npos)
      << snapshot;
  kel->releaseInterconnectBus(clock, status);
  EXPECT_EQ(clock, nullptr);
  TerminateProcess(service, 0);
  finish(service, 10000);
}

}  // namespace
