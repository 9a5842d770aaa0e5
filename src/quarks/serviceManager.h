// What a service manager hands the service it starts: on POSIX, systemd's
// socket activation (the listening socket as file descriptor 3, named by
// LISTEN_PID and LISTEN_FDS) and its journal on standard error
// (JOURNAL_STREAM). On Windows there is neither.
//
// Both read the process's environment: call them once, at start-up, before
// other threads run.
#pragma once

#include <string>

namespace quarks {

enum class tActivation { kNone, kSocket, kRefused };

// The listening Unix-domain stream socket handed to this process, once:
// kSocket with its descriptor in `fd` (close-on-exec from then on, owned by
// the caller) and its path in `path`; kNone when none was handed over (or it
// was meant for another process); kRefused, with the reason, when what was
// handed over is not exactly one listening Unix-domain stream socket. The
// variables are taken out of the environment either way, so that the
// service's children do not take them for theirs.
tActivation takeActivatedSocket(int& fd, std::string& path, std::string& error);

// True when standard error is the journal's stream that JOURNAL_STREAM names
// (its device and inode), not merely inherited with the variable.
bool standardErrorIsJournal();

}  // namespace quarks
