// Network addresses of objects: the 16-bit address that every packet an object
// sends carries, and under which the server's answer comes back. The low 7 bits
// name one of 127 slots, the upper 9 bits count the slot's reuses, so an answer
// for an address given up earlier finds no object even when its slot serves
// another one now.
#pragma once

#include <cstdint>

namespace qn {

struct TObject;

inline constexpr uint16_t kNoNetAddress = 0xFFFF;

// Called with (address, parameter) when an address is given back.
using NetAddressReleaseHook = void (*)(uint16_t address, uintptr_t parameter);

// A new address for the object, or kNoNetAddress when every slot is taken
// (or memory has run out).
uint16_t CheckIntoServer(TObject* object);
// As CheckIntoServer, but while every slot is taken waits up to `milliseconds`
// for one to be given back; kNoNetAddress (logged) when none came free.
uint16_t CheckIntoServerWithin(TObject* object, uint32_t milliseconds);
// Gives the address back; nothing for a null object or kNoNetAddress.
void CheckOutServer(TObject* object, uint16_t address);
// The object that holds exactly this address, or null.
TObject* GetObjectByAddress(uint16_t address);
// 1 when the object holds the address, or, for address 0, any address; else 0.
int IsAddressAllowed(TObject* object, uint16_t address);
// Installs the hook called for each address given back (none by default).
void SetNetAddressReleaseHook(NetAddressReleaseHook hook, uintptr_t parameter);

// For tests: every wait of CheckIntoServerWithin ends after at most this many
// milliseconds, whatever its caller asked for (no bound by default); returns
// the bound before.
uint32_t SetAddressWaitBoundForTesting(uint32_t milliseconds);

// For tests: the calls of CheckIntoServerWithin that wait for a slot now, and
// how many times, in all, a waiting call has looked at the table again.
struct AddressWaitCounts {
  int waiting = 0;
  uint64_t looks = 0;
};
AddressWaitCounts AddressWaitCountsForTesting();

}  // namespace qn
