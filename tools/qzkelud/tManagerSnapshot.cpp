// The service's snapshot: the system's own, with what only the service
// knows added: each route's owner, each made bus's holders, and the service
// itself; the call counts adjusted for the calls it answered itself.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "jsonText.h"
#include "quarks/localStream.h"
#include "qzkelu/qzkelu_sim.h"
#include "tManagerHost.h"

namespace nQzkelud {

namespace {

// Skips the JSON string that starts at text[at] (its opening quote); the
// index after its closing quote.
size_t skipString(const std::string& text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

}  // namespace

// Copies `text` into `out`, calling `extra` for each object of the array
// that begins at `array` (the index of its '['); what `extra` gives goes in
// as the object's last members. The index after the array.
template <class tExtra>
size_t tManagerHost::decorate(const std::string& text, size_t array, std::string& out,
                              size_t& copied, tExtra&& extra) {
  size_t at = array + 1;
  size_t start = 0;
  int depth = 1;
  while (at < text.size() && depth > 0) {
    const char c = text[at];
    if (c == '"') {
      at = skipString(text, at);
      continue;
    }
    if (c == '{' || c == '[') {
      if (++depth == 2) start = at;
    } else if (c == '}' || c == ']') {
      if (--depth == 1 && c == '}') {
        out.append(text, copied, at - copied);
        copied = at;
        extra(text.c_str() + start, at - start);
      }
    }
    ++at;
  }
  return at;
}

std::string tManagerHost::snapshot() {
  // The wait threads count calls meanwhile: a snapshot that grew since its
  // length was asked is taken again, never cut.
  std::string text(qzkelu_sim_snapshot(nullptr, 0) + 64, '\0');
  for (;;) {
    const size_t n = qzkelu_sim_snapshot(&text[0], text.size());
    if (n < text.size()) {
      text.resize(n);
      break;
    }
    text.assign(n + 64, '\0');
  }
  std::string out;
  out.reserve(text.size() + 64 * routeOwners_.size() + 64 * buses_.size() + 128);
  size_t copied = 0;

  auto appendPeer = [&](const tPeer& peer) {
    out += "{\"pid\":" + std::to_string(peer.pid) + ",\"program\":";
    appendJsonText(out, peer.program);
    out += '}';
  };
  // Each bus made by clients gains "holders", every client that holds it.
  std::map<std::string, const tBusEntry*> made;
  for (const auto& entry : buses_) {
    if (!entry.second.holders.empty() && entry.second.listed)
      made[entry.second.name] = &entry.second;
  }
  const size_t buses = text.find("\"buses\":[");
  size_t at = 0;
  if (buses != std::string::npos) {
    at = decorate(text, buses + 8, out, copied, [&](const char* object, size_t size) {
      static const char kName[] = "{\"name\":\"";
      if (made.empty() || size < sizeof kName || std::memcmp(object, kName, sizeof kName - 1) != 0)
        return;
      const std::string body(object, size);
      const size_t end = skipString(body, sizeof kName - 2);
      auto bus = made.find(body.substr(sizeof kName - 1, end - sizeof kName));
      if (bus == made.end()) return;
      out += ",\"holders\":[";
      for (size_t i = 0; i < bus->second->holders.size(); ++i) {
        auto client = clients_.find(bus->second->holders[i]);
        if (i > 0) out += ',';
        if (client == clients_.end()) {
          out += "null";
        } else {
          appendPeer(client->second.peer);
        }
      }
      out += ']';
    });
  }
  // Each route object gains "owner" as its last member.
  const size_t routes = text.find("\"routes\":[", at);
  if (routes != std::string::npos) {
    at = decorate(text, routes + 9, out, copied, [&](const char* object, size_t) {
      uint64_t handle = 0;
      if (std::strncmp(object, "{\"handle\":", 10) == 0)
        handle = std::strtoull(object + 10, nullptr, 10);
      out += ",\"owner\":";
      auto owner = routeOwners_.find(static_cast<tKelRouteHandle>(handle));
      auto client = owner == routeOwners_.end() ? clients_.end() : clients_.find(owner->second);
      if (client == clients_.end()) {
        out += "null";
      } else {
        appendPeer(client->second.peer);
      }
    });
  }
  // The counts adjusted for what the service answered itself.
  const size_t calls = text.find("\"calls\":{", copied);
  if (calls != std::string::npos) {
    out.append(text, copied, calls + 9 - copied);
    at = calls + 9;
    while (at < text.size() && text[at] == '"') {
      const size_t keyEnd = skipString(text, at);
      const std::string key = text.substr(at + 1, keyEnd - at - 2);
      char* numberEnd = nullptr;
      int64_t count =
          static_cast<int64_t>(std::strtoull(text.c_str() + keyEnd + 1, &numberEnd, 10));
      for (size_t op = 0; op < kOperationCount; ++op) {
        if (key == kOperationNames[op]) count += callAdjust_[op];
      }
      out.append(text, at, keyEnd + 1 - at);
      out += std::to_string(count < 0 ? 0 : count);
      at = static_cast<size_t>(numberEnd - text.c_str());
      if (at < text.size() && text[at] == ',') {
        out += ',';
        ++at;
      }
    }
    copied = at;
  }
  // The service itself, as the last member.
  const size_t last = text.rfind('}');
  if (last == std::string::npos || last < copied) {
    out.append(text, copied, std::string::npos);
    return out;
  }
  out.append(text, copied, last - copied);
  out += ",\"service\":{\"clients\":" + std::to_string(clients_.size()) +
         ",\"heapBytes\":" + std::to_string(quarks::heapBytesInUse()) + "}";
  out.append(text, last, std::string::npos);
  return out;
}

}  // namespace nQzkelud
