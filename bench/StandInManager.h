// A stand-in for the interconnect manager's route operations, so that a
// benchmark times the adaptor alone: its iKelManager2 keeps no state and
// takes no lock. createRoute hands out a fresh handle (a per-thread count),
// except for requests whose device token begins with "refuse", which get
// none (the adaptor's refused candidate); the other operations do nothing.
//
// This program defines iKelManager2::getInstance itself and exports it, so
// the adaptor's calls reach this definition before the simulated manager's
// (ELF symbol interposition; Linux only, as the benchmarks are). It answers
// the stand-in while useStandIn(true), else forwards to the simulated
// manager. Bus discovery (iKelManager) always stays with the simulated
// manager. Switch only while no route exists.
#pragma once

namespace bench {

void useStandIn(bool on);
bool standInInUse();

// The stand-in's calls made by the calling thread, by operation name
// ("getInstance2", "createRoute", "deleteRoute", "reserve", "program",
// "unprogram", "unreserve"); 0 for other names.
unsigned long long standInCalls(const char* operation);

}  // namespace bench
