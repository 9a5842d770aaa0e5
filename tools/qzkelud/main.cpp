// qzkelud: the interconnect manager's simulated system as a service shared by
// every process of the user (see docs/manager-service.md).
#include <cstdio>
#include <cstring>
#include <string>

#include "tService.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: qzkelud [--endpoint E] [--system FILE] [--max-unread BYTES]\n"
        "               [--max-unread-total BYTES] [--max-buffered BYTES]\n"
        "               [--frame-timeout SECONDS] [--max-response BYTES]\n"
        "Serves one simulated interconnect system to the processes of this user.\n"
        "  --endpoint E    socket path (POSIX) or pipe name (Windows); default: the\n"
        "                  user's default endpoint, which QZKELU_SERVER=default names\n"
        "  --system FILE   system description to serve instead of the default\n"
        "  --max-unread BYTES  responses a client may leave unread before its\n"
        "                  connection is closed (default 64 MiB)\n"
        "  --max-unread-total BYTES  responses all clients together may leave\n"
        "                  unread; the client that takes them past it is closed\n"
        "                  (default 512 MiB)\n"
        "  --max-buffered BYTES  bytes of unfinished requests all clients together\n"
        "                  may hold; the client that takes them past it is closed\n"
        "                  (default 256 MiB)\n"
        "  --frame-timeout SECONDS  time within which a request that has begun must\n"
        "                  arrive whole, else its connection is closed (default 10)\n"
        "  --max-response BYTES  largest response sent; a longer one is answered\n"
        "                  with QZKELU_STATUS_OUT_OF_MEMORY (1 KiB to 16 MiB,\n"
        "                  default 16 MiB, the frame limit)\n"
        "Clients use it with QZKELU_SERVER=E. Stops on SIGINT/SIGTERM.\n");
    return 0;
  }
  nQzkelud::tServiceOptions options;
  std::string error;
  if (!nQzkelud::parseServiceOptions(argc, argv, 1, options, error)) {
    std::fprintf(stderr, "qzkelud: %s; see qzkelud --help\n", error.c_str());
    return 2;
  }
  return nQzkelud::runService(options);
}
