// A worker of the model test: a small host of the adaptor, as a framework
// is. It connects to the manager service, loads the adaptor at run time with
// qzkelraHost_load, then runs the driver's commands (tWorkerProtocol.h)
// from its standard input and answers each on its standard output; the
// demotion functions of its sessions write their own lines.
// Usage: qzkelra_model_worker --endpoint E --library PATH
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "qzkelra/qzkelra_host.h"
#include "qzkelu/qzkelu_sim.h"
#include "tJson.h"
#include "tProcess.h"
#include "tWorkerProtocol.h"

namespace {

using nModel::tCommand;
using nModel::tOp;

std::mutex outputMutex;  // guards standard output: main thread and demotion worker

void emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(outputMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// What a demotion function is called with: the driver's session number.
struct tDemotionContext {
  int session = 0;
};

void onDemotion(void* context, uint32_t reason, qzStatus* status) {
  const int session = static_cast<tDemotionContext*>(context)->session;
  emit(nModel::demotionLine(session, reason, status != nullptr ? status->code : 0));
}

// A host status record, given back at scope end.
class tRecord {
 public:
  tRecord() { qzkelraHost_statusInit(&record_); }
  ~tRecord() { qzkelraHost_statusFree(&record_); }
  tRecord(const tRecord&) = delete;
  tRecord& operator=(const tRecord&) = delete;
  qzStatus* get() { return &record_; }
  int32_t code() const { return record_.code; }
  const char* details() const { return record_.text; }

 private:
  qzStatus record_;
};

// A result text of the library's, freed at scope end.
class tText {
 public:
  tText() = default;
  ~tText() { std::free(text_); }
  tText(const tText&) = delete;
  tText& operator=(const tText&) = delete;
  char** get() { return &text_; }
  const char* text() const { return text_; }

 private:
  char* text_ = nullptr;
};

struct tWorkerSession {
  qzkelraSession* handle = nullptr;
  std::unique_ptr<tDemotionContext> context;  // lives until the session is destroyed
};

class tWorker {
 public:
  explicit tWorker(const qzkelraApi& api) : x_(api) {}
  ~tWorker() {
    for (auto& entry : sessions_) x_.destroySession(entry.second.handle);
  }
  tWorker(const tWorker&) = delete;
  tWorker& operator=(const tWorker&) = delete;

  // Runs one command; its reply line.
  std::string run(const tCommand& c) {
    tRecord status;
    if (c.op == tOp::kCreate) return create(c);
    if (c.op == tOp::kDemote) {
      return nModel::replyLine(c.seq, qzkelu_sim_demote(c.bus.c_str()), nullptr, nullptr);
    }
    if (c.op == tOp::kExit) {
      for (auto& entry : sessions_) x_.destroySession(entry.second.handle);
      sessions_.clear();
      return nModel::replyLine(c.seq, 0, nullptr, nullptr);
    }
    const auto it = sessions_.find(c.session);
    if (it == sessions_.end()) {
      return nModel::replyLine(c.seq, -1, "{\"worker\":\"no such session\"}", nullptr);
    }
    qzkelraSession* s = it->second.handle;
    switch (c.op) {
      case tOp::kCalculate: {
        tText answer;
        x_.calculateRoute(s, c.seeds.c_str(), c.destinations.c_str(), c.modifiers.c_str(),
                          answer.get(), status.get());
        return nModel::replyLine(c.seq, status.code(), status.details(), answer.text());
      }
      case tOp::kReserve:
        x_.reserveRoute(s, c.ticket, nullptr, status.get());
        break;
      case tOp::kProgram:
        x_.programRoute(s, c.ticket, status.get());
        break;
      case tOp::kUnprogram:
        x_.unprogramRoute(s, c.ticket);
        break;
      case tOp::kUnreserve:
        x_.unreserveRoute(s, c.ticket);
        break;
      case tOp::kDestroyRoute:
        x_.destroyRoute(s, c.ticket);
        break;
      case tOp::kPath: {
        tText answer;
        x_.getRouteTerminalPath(s, c.ticket, answer.get(), status.get());
        return nModel::replyLine(c.seq, status.code(), status.details(), answer.text());
      }
      case tOp::kDestroySession:
        x_.destroySession(s);
        sessions_.erase(it);
        break;
      default:
        break;
    }
    return nModel::replyLine(c.seq, status.code(), status.details(), nullptr);
  }

 private:
  std::string create(const tCommand& c) {
    tRecord status;
    tWorkerSession session;
    if (c.demotion) {
      session.context = std::make_unique<tDemotionContext>();
      session.context->session = c.session;
      session.handle =
          x_.createSessionWithDemotionFunc(c.chassis.c_str(), qzkelraHost_textReallocate,
                                           onDemotion, session.context.get(), status.get());
    } else {
      session.handle =
          x_.createSession(c.chassis.c_str(), qzkelraHost_textReallocate, status.get());
    }
    if (session.handle == nullptr) {
      return nModel::replyLine(c.seq, status.code() != 0 ? status.code() : -1, status.details(),
                               nullptr);
    }
    // Every terminal name, in the order the iterator gives them.
    std::string names = "[";
    tRecord walk;
    qzkelraTerminalIterator* it = x_.getAllTerminals(session.handle, walk.get());
    while (it != nullptr && walk.code() >= 0 && !x_.TerminalIterator_isEnd(it)) {
      const char* name = x_.TerminalIterator_getStringAttribute(it, "name", walk.get());
      if (names.size() > 1) names += ',';
      names += nModel::jsonQuote(name != nullptr ? name : "");
      x_.TerminalIterator_next(it, walk.get());
    }
    x_.TerminalIterator_destroy(it);
    names += ']';
    sessions_[c.session] = std::move(session);
    return nModel::replyLine(c.seq, walk.code() != 0 ? walk.code() : status.code(),
                             walk.code() != 0 ? walk.details() : status.details(), names.c_str());
  }

  const qzkelraApi& x_;
  std::map<int, tWorkerSession> sessions_;
};

}  // namespace

int main(int argc, char** argv) {
  nModel::prepareStandardStreams();
  std::string endpoint, library;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--endpoint") endpoint = argv[i + 1];
    if (option == "--library") library = argv[i + 1];
  }
  if (endpoint.empty() || library.empty()) {
    emit(nModel::fatalLine("usage: qzkelra_model_worker --endpoint E --library PATH"));
    return 2;
  }
  // Before anything else of qzkelu, so that the adaptor uses the service.
  const int32_t connected = qzkelu_sim_connect(endpoint.c_str());
  if (connected != 0) {
    emit(nModel::fatalLine("cannot connect to " + endpoint + ": " + std::to_string(connected)));
    return 1;
  }
  qzkelraApi api;
  char error[512];
  if (qzkelraHost_load(&api, library.c_str(), error, sizeof error) != QZKELRA_HOST_LOADED) {
    emit(nModel::fatalLine(error));
    return 1;
  }
  int result = 0;
  {
    tWorker worker(api);
    emit(nModel::helloLine(nModel::currentPid()));
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      tCommand command;
      std::string why;
      if (!nModel::decodeCommand(line, command, why)) {
        emit(nModel::fatalLine("bad command (" + why + "): " + line));
        result = 2;
        break;
      }
      emit(worker.run(command));
      if (command.op == tOp::kExit) break;
    }
  }
  qzkelraHost_unload(&api);
  return result;
}
