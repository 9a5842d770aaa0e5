// A client of the manager service's protocol for tests: requests of the
// operation table sent over any byte stream, responses read in any order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qzkelu/remote/tRemoteOps.h"
#include "qzkelu/remote/tRemoteProtocol.h"

namespace servicetest {

// A connection of the test's own that sends requests of the operation table
// and reads their responses, in any order.
//
// `tLink` is the byte stream: `bool sendAll(const std::string&)` and
// `bool readAll(char*, size_t)`, false at the end of the stream (or when a
// read gives up).
template <class tLink>
class tProtocolClientOn {
 public:
  explicit tProtocolClientOn(tLink link, const char* program = "raw") : link_(std::move(link)) {
    nQzkeluRemote::tHello::tArgs greeting;
    greeting.version = nQzkeluRemote::kProtocolVersion;
    greeting.program.set(program);
    EXPECT_EQ(call<nQzkeluRemote::tHello>(greeting).first, 0);
  }
  tProtocolClientOn(const tProtocolClientOn&) = delete;
  tProtocolClientOn& operator=(const tProtocolClientOn&) = delete;

  // Sends `count` requests in one write; the first one's id (the rest follow).
  template <class tOpDef>
  uint32_t send(const typename tOpDef::tArgs& args, size_t count = 1) {
    const uint32_t first = id_ + 1;
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += nQzkeluRemote::encodeRequest<tOpDef>(++id_, args);
    EXPECT_TRUE(link_.sendAll(bytes));
    return first;
  }
  // The status and results of the response to `id`.
  template <class tOpDef>
  std::pair<int32_t, typename tOpDef::tResults> answer(uint32_t id) {
    typename tOpDef::tResults results{};
    while (responses_.count(id) == 0) {
      if (!readOne()) {
        ADD_FAILURE() << tOpDef::kName << " " << id << ": no response";
        return {0, results};
      }
    }
    const std::string payload = responses_[id];
    responses_.erase(id);
    nQzkeluRemote::tReader r(payload);
    r.u32();
    const int32_t status = r.i32();
    EXPECT_TRUE(nQzkeluRemote::decodeResults<tOpDef>(payload, results)) << tOpDef::kName;
    return {status, results};
  }
  template <class tOpDef>
  std::pair<int32_t, typename tOpDef::tResults> call(const typename tOpDef::tArgs& args) {
    return answer<tOpDef>(send<tOpDef>(args));
  }
  // Reads responses until `count` of those among `ids` have come; their ids
  // in the order they came.
  std::vector<uint32_t> arrivals(uint32_t first, uint32_t last, size_t count) {
    while (arrived_.size() < count && readOne()) {
    }
    std::vector<uint32_t> ids;
    for (uint32_t id : arrived_) {
      if (id >= first && id <= last) ids.push_back(id);
    }
    return ids;
  }
  // Which ids count as arrivals.
  void watch(uint32_t first, uint32_t last) {
    watchFirst_ = first;
    watchLast_ = last;
  }

 private:
  bool readOne() {
    unsigned char length[4];
    if (!link_.readAll(reinterpret_cast<char*>(length), 4)) return false;
    const uint32_t size =
        length[0] | length[1] << 8 | length[2] << 16 | static_cast<uint32_t>(length[3]) << 24;
    std::string payload(size, '\0');
    if (!link_.readAll(&payload[0], size)) return false;
    nQzkeluRemote::tReader r(payload);
    const uint32_t id = r.u32();
    responses_[id] = payload;
    if (id >= watchFirst_ && id <= watchLast_) arrived_.push_back(id);
    return true;
  }
  tLink link_;
  uint32_t id_ = 0;
  std::map<uint32_t, std::string> responses_;
  std::vector<uint32_t> arrived_;
  uint32_t watchFirst_ = 1, watchLast_ = 0;
};

}  // namespace servicetest
