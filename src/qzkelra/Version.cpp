// Version compatibility exports of namespace nQZKEL_1_8.
#include "qzkelra/qzkelra.h"

namespace {
constexpr uint32_t kCurrentVersion = 0x0E20C000u;           // 14.2.0f0
constexpr uint32_t kOldestCompatibleVersion = 0x03204000u;  // 3.2.0d0
}  // namespace

namespace nQZKEL_1_8 {

tSSVersion getCurrentVersion(tPlainStatus& /*status*/) { return tSSVersion(kCurrentVersion); }

tSSVersion getOldestCompatibleVersion(tPlainStatus& /*status*/) {
  return tSSVersion(kOldestCompatibleVersion);
}

void compareVersion(const tSSVersion& newest, const tSSVersion& oldest, tPlainStatus& status,
                    const char* component) {
  // An earlier error is kept, and nothing is compared or printed.
  if (status < 0) return;
  const tSSVersion current(kCurrentVersion);
  const tSSVersion compatible(kOldestCompatibleVersion);
  tPlainStatus result = 0;
  // Tested first, because a reversed range could also meet one of the later conditions. After that
  // the two ranges only have to overlap: 10.0 to 15.0 passes against 3.2 to 14.2, 15.0 to 16.0
  // gives too old, and 2.0 to 3.0 gives too new.
  if (newest < oldest) {
    result = QZKELRA_ERROR_WRONG_STATE;  // the wanted range is empty
  } else if (newest < compatible) {
    result = QZKELRA_ERROR_VERSION_TOO_NEW;
  } else if (oldest > current) {
    result = QZKELRA_ERROR_VERSION_TOO_OLD;
  }
  // A warning outlives a successful check: status 5 with result 0 stays 5, while a negative result
  // replaces it.
  if (status == 0 || result < 0) status = result;
  // Only a failed check goes on to the message, so the texts are not built otherwise.
  if (status >= 0) return;

  char wantedOldest[16], wantedNewest[16], installedOldest[16], installedNewest[16];
  oldest.toString(wantedOldest, sizeof wantedOldest);
  newest.toString(wantedNewest, sizeof wantedNewest);
  compatible.toString(installedOldest, sizeof installedOldest);
  current.toString(installedNewest, sizeof installedNewest);
  // A null component must not reach the "%s" of the first message, so it has a wording of its own.
  if (component != nullptr) {
    ssprintf(
        "[qzkelra] version check failed with status = %d. Component '%s' desires the range %s - "
        "%s however the installed range is %s - %s\n",
        static_cast<int>(status), component, wantedOldest, wantedNewest, installedOldest,
        installedNewest);
  } else {
    ssprintf(
        "[qzkelra] version check failed with status = %d. The calling component desires the "
        "range %s - %s however the installed range is %s - %s\n",
        static_cast<int>(status), wantedOldest, wantedNewest, installedOldest, installedNewest);
  }
}

}  // namespace nQZKEL_1_8
