// Client transactions: the network core's transaction-aware send, which opens,
// fills, sends and drops the merged srTranz packets kept in its slots.
#include "cltnet/clttrans.h"

#include <algorithm>
#include <exception>

#include "client/linmod.h"
#include "cltnet/external.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "platform/critical_section.h"

namespace qn {
namespace {

constexpr const char* kSource = "cltnet/clttrans";

constexpr const wchar_t* kTooMany = L"A tranzakció meghiúsult: túl sok tranzakció van folyamatban.";
constexpr const wchar_t* kBadId = L"A tranzakció meghiúsult: rossz tranzakció azonosító.";
constexpr const wchar_t* kNoMemory = L"A tranzakció meghiúsult: nincs elég memória.";
// The part count of the merged packet is one byte; a part beyond 255 would
// make the server read fewer parts than were sent.
constexpr const wchar_t* kTooManyParts = L"A tranzakció meghiúsult: túl sok kérés a tranzakcióban.";

bool ThrowMode() { return GetThreadSlot(kSlotThrow) != 0; }

// The payload bytes a packet really holds: its header's size, within its block.
size_t PayloadSize(const uint8_t* packet) {
  return std::min<size_t>(PacketPayloadSize(packet), PacketCapacity(packet));
}

// A failed transaction step: logs it, then either throws with the failing
// packet (the exception frees it) or frees the packet and gives 0.
uint16_t Fail(INetworkDriver* driver, uint8_t* packet, const wchar_t* text, int line) {
  LogNetCore(1, L"%s\n", text);
  if (ThrowMode()) throw network_exception(kNetErrTransaction, packet, true, kSource, line, false);
  driver->FreePacket(packet);
  return 0;
}

}  // namespace

uint16_t CClientNetworkDriver::SendTr(uint8_t* payload, uint16_t flags, uint16_t address,
                                      uint16_t reply_wanted, uint16_t transaction_id) {
  DriverUse d(*this);
  // Not connected: nothing is taken, the caller keeps the packet.
  if (!d || !d->IsConnected()) return 0;
  // Nothing to send fails as an ordinary send of nothing does.
  if (!payload) return d->SendPacket(payload, flags, address, reply_wanted);

  if (address != kPacketNoAddress) SetPacketAddress(payload, address);
  const uint16_t id = d->NewPacketId(PacketAddress(payload));
  SetPacketId(payload, id);
  const MutableByteView view = PacketView(payload);
  const uint16_t code = view.U16(0).value_or(0);

  // The open transaction with the id, or null; the lock is held.
  const auto find = [&](uint16_t tr) -> uint8_t** {
    for (uint8_t*& slot : transactions_)
      if (slot && PacketId(slot) == tr) return &slot;
    return nullptr;
  };

  if (code == srTrBegin) {
    port::CriticalSectionLock hold(*lock_);
    for (uint8_t*& slot : transactions_) {
      if (slot) continue;
      slot = payload;
      LogNetCore(5, L"TRANSACTION: trBegin\n");
      view.PutU16(0, srTranz);
      view.PutU8(kTranzCountOff, 0);
      return id;
    }
    return Fail(d.get(), payload, kTooMany, __LINE__);
  }

  if (code == srTrEnd || code == srTrAbort) {
    port::CriticalSectionLock hold(*lock_);
    uint8_t** slot = find(transaction_id);
    if (!slot) return Fail(d.get(), payload, kBadId, __LINE__);
    uint8_t* merged = *slot;
    *slot = nullptr;
    uint16_t result = 0;
    if (PacketView(merged).U8(kTranzCountOff).value_or(0) == 0 || code == srTrAbort) {
      d->FreePacket(merged);
    } else {
      LogNetCore(5, L"trEnd\n");
      try {
        result = d->SendPacket(merged, flags, address, reply_wanted);
      } catch (...) {
        // Neither packet can be sent any more; both go before the error does.
        d->FreePacket(merged);
        d->FreePacket(payload);
        throw;
      }
      // A merged packet that the driver did not take is ours to free.
      if (result == 0) d->FreePacket(merged);
    }
    d->FreePacket(payload);
    return result;
  }

  if (transaction_id != 0) {
    port::CriticalSectionLock hold(*lock_);
    if (uint8_t** slot = find(transaction_id)) {
      uint8_t* merged = *slot;
      const size_t old_size = PayloadSize(merged);
      const size_t n = PayloadSize(payload);
      const size_t new_size = old_size + kTranzPartHeadSize + n;
      const uint8_t parts = PacketView(merged).U8(kTranzCountOff).value_or(0);
      uint8_t* grown = nullptr;
      if (parts < kTranzMaxParts && new_size <= kPacketMaxPayload) {
        try {
          grown = d->ReallocPacket(merged, static_cast<uint32_t>(new_size));
        } catch (const std::exception&) {
          grown = nullptr;  // reported below as the transaction's failure
        }
      }
      if (!grown) {
        // The transaction cannot take the part: it is given up whole, so that
        // the server never gets it with a request missing.
        *slot = nullptr;
        d->FreePacket(merged);
        return Fail(d.get(), payload, parts < kTranzMaxParts ? kNoMemory : kTooManyParts,
                    __LINE__);
      }
      *slot = grown;
      LogNetCore(5, L"OldSize: %d NewSize: %d Size: %d Code:0x%04x\n", static_cast<int>(old_size),
                 static_cast<int>(n), static_cast<int>(new_size), static_cast<unsigned>(code));
      const MutableByteView out = PacketView(grown);
      out.PutU16(old_size, static_cast<uint16_t>(n));
      out.PutU16(old_size + 2, id);
      out.PutU16(old_size + 4, PacketAddress(payload));
      out.PutBytes(old_size + kTranzPartHeadSize, view.data(), n);
      out.PutU8(kTranzCountOff, static_cast<uint8_t>(parts + 1));
      d->FreePacket(payload);
      return id;
    }
  }

  return d->SendPacket(payload, flags, address, reply_wanted);
}

uint16_t NetSendTrPacket(uint8_t* payload, uint16_t flags, uint16_t address,
                         uint16_t reply_wanted, uint16_t transaction_id) {
  return GetClientNetworkDriver().SendTr(payload, flags, address, reply_wanted, transaction_id);
}

}  // namespace qn
