// The record buffer (LabRecord): the form in which every record travels between
// the program and the library server and in which the program reads and changes
// records, and the LabHandle through which all work on a buffer goes.
//
// A record buffer is a packet payload (cltnet/packet.h), so at most 65000
// bytes: a 30-byte header, the body, and, when the header's Bits has 0x40, a
// NUL-terminated text (RecStr) right after the body.
//
// Header (little-endian):
//   0 u16 packet code   2 u16 ReqComm   4 u16 CurrSize (body length)
//   6 Dref (byte 9 is the record type)  12 u16 LockRes   14 u16 LockReq
//  16 u16 Bits (0x40 RecStr follows, 0x80 converted)     18 u32 Version
//  22 u16 ThNum        24 u32 ThSize    28 u16 ThComms
//
// Body (offsets are body offsets, the unit of every field position):
//   0 reserved 0, 1 FldNum n, 2 FixNum f, 3 offset table of k = n - f - 1 u16
//   entries (none when n = f), then the n field numbers, then the values: the
//   fixed area (positions 0 to f-1, plain fixed-size values back to back), then
//   the variable area (positions f to n-1). Position f starts after the fixed
//   values; position f+1+j starts at table entry j; each variable-area value
//   ends where the next begins, the last at CurrSize.
//   Repeated values start with a count: one byte 1 to 255, or 0 and a u16.
//   Repeated variable-length values then hold count-1 u16 element offsets from
//   the data start (element 0 starts there), then the element data.
//
// Every byte of a buffer is read and written through checked views; a handle
// only ever holds a buffer whose sizes and structure have been checked.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/dbdesc.h"
#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

inline constexpr size_t kLabHeaderSize = 30;
inline constexpr size_t kLabMaxBuffer = 65000;  // the packet payload limit

inline constexpr size_t kLabPacketCodeOff = 0;
inline constexpr size_t kLabReqCommOff = 2;
inline constexpr size_t kLabCurrSizeOff = 4;
inline constexpr size_t kLabDrefOff = 6;
inline constexpr size_t kLabTypeOff = 9;
inline constexpr size_t kLabLockResOff = 12;
inline constexpr size_t kLabLockReqOff = 14;
inline constexpr size_t kLabBitsOff = 16;
inline constexpr size_t kLabVersionOff = 18;
inline constexpr size_t kLabThNumOff = 22;
inline constexpr size_t kLabThSizeOff = 24;
inline constexpr size_t kLabThCommsOff = 28;

inline constexpr uint16_t kLabBitRecStr = 0x40;
inline constexpr uint16_t kLabBitConverted = 0x80;

// Body layout.
inline constexpr size_t kLabFldNumOff = 1;
inline constexpr size_t kLabFixNumOff = 2;
inline constexpr size_t kLabTableOff = 3;
inline constexpr size_t kLabEmptyBody = 3;
inline constexpr unsigned kLabMaxFields = 255;

// "None" for body offsets and list positions given as 16-bit values.
inline constexpr uint16_t kLabNone = 0xFFFF;

// Module codes of the record buffer's failed checks.
inline constexpr uint32_t kLabModuleCode = 0x4040;
inline constexpr uint32_t kLabNoKindCode = 0x5454;    // navigation without a kind descriptor
inline constexpr uint32_t kLabNoBufferCode = 0x5151;  // navigation without a buffer; refused attach

// The number of the last failed record-buffer check, and the detail code of the
// last failed structural check (lr_check). Process-wide; the last value wins.
extern std::atomic<uint32_t> lab_error;
extern std::atomic<uint32_t> lab_check_detail;

// The handle of one record buffer and the kind descriptor that types its
// fields. It owns the buffer while it holds it and frees it when destroyed.
struct LabHandle {
  uint16_t capacity = 0;     // bytes after the header for the body and RecStr with its NUL
  uint8_t* buffer = nullptr;  // the record buffer (a packet payload), or null
  std::shared_ptr<const KindDesc> kind;  // null when the record type has no kind
  uint16_t changed = 0;      // set by the per-library field copiers

  LabHandle() = default;
  ~LabHandle();
  LabHandle(const LabHandle&) = delete;
  LabHandle& operator=(const LabHandle&) = delete;
  LabHandle(LabHandle&& other) noexcept;
  LabHandle& operator=(LabHandle&& other) noexcept;

  // Hands the buffer out (the caller now owns it) and leaves the handle empty.
  uint8_t* release();
};

// --- Creation, attachment and release ---

// Checks that the record type lies in the current descriptor's range
// (otherwise lab_error 0x1000 + type and the check exception of "lab/lr_new",
// result 0), sets the handle's kind descriptor, then lr_alloc.
int lr_new_checked(LabHandle* h, unsigned type, size_t room);
// lr_new_checked with room for 34 body bytes, then CurrSize 3: an empty record.
int lr_new_empty(LabHandle* h, unsigned type);
// lr_alloc with room 3 and no type check.
int lr_new_tight(LabHandle* h, unsigned type);
// Allocates a new buffer (packet of 30 + room + 3 bytes, zeroed) with CurrSize =
// room, ThNum 0xFFFF and a cleared Dref of the type whose sub-number is the
// next serial, and installs it (capacity = room, changed = 0). A buffer the
// handle held before is freed. 0 on allocation failure, the handle unchanged
// (network_exception 129 instead on a thread in throw mode).
int lr_alloc(LabHandle* h, unsigned type, size_t room);
// The next record serial: 1, 2, ..., 0xFFFE, 0, 1, ... (0xFFFF is skipped).
uint16_t lr_next_serial();

// Installs a received buffer, whose ownership passes to the handle in every
// case. The buffer is checked first: at least a header and a 3-byte body inside
// the packet, the body inside the packet, a RecStr (when Bits has 0x40) ending
// with its NUL inside the packet, and lr_check. A refused buffer is freed, the
// handle is left without a buffer, the check exception of "lab/lr_attach" is
// raised with module code 0x5151 (logged, the program goes on) and the result
// is 0. Otherwise capacity = CurrSize plus the RecStr and its NUL, the kind
// descriptor is that of the record's type, changed = 0, result 1. A null buffer
// leaves the handle empty (result 0, no check).
int lr_attach(LabHandle* h, uint8_t* buffer);
// Frees the handle's buffer, sets it to null and changed to 0; capacity and
// kind descriptor stay. A null handle is ignored.
void lr_free(LabHandle* h);
// Frees a buffer no handle holds.
void rec_free(uint8_t* rec);
// A copy of header, body and RecStr in a new allocation of exactly that size
// (without 0x40 when the copied RecStr is empty); null when rec is null, its
// sizes do not lie inside its packet or memory is exhausted.
uint8_t* rec_copy(const uint8_t* rec);

// --- Header and reference accessors (each tolerates null as shown) ---

// The whole buffer as a checked view (its packet's size); empty for null.
MutableByteView rec_view(uint8_t* rec);
ByteView rec_view(const uint8_t* rec);
// The body: CurrSize bytes from offset 30, cut at the packet's end.
MutableByteView rec_body(uint8_t* rec);
ByteView rec_body(const uint8_t* rec);
uint16_t rec_curr_size(const uint8_t* rec);
uint16_t rec_bits(const uint8_t* rec);
void rec_set_bits(uint8_t* rec, uint16_t bits);
// 30 + CurrSize: where the trailing text begins.
size_t rec_text_off(const uint8_t* rec);
// The RecStr's length with its NUL when Bits has 0x40 and the text ends inside
// the packet, else 0.
size_t rec_text_size(const uint8_t* rec);
// The header's Dref; none for a null record.
std::optional<Dref> rec_dref(const uint8_t* rec);
void rec_set_dref(uint8_t* rec, const Dref& d);
// Header byte 9; 255 for a null record.
uint8_t rec_type(const uint8_t* rec);
void rec_set_type(uint8_t* rec, uint8_t type);
// db_type_kind of rec_type; 255 for a null record.
uint8_t rec_kind(const uint8_t* rec);

// The same for the record a handle holds (none / 255 without handle or record).
std::optional<Dref> lr_dref(const LabHandle* h);
uint8_t lr_type(const LabHandle* h);
// 255 for a null handle (and whenever the type has no kind).
uint8_t lr_kind(const LabHandle* h);

uint8_t dref_type(const Dref* d);           // 255 for null
void dref_set_type(Dref* d, uint8_t type);  // nothing for null
uint8_t dref_kind(const Dref* d);           // 255 for null
// Not null and the sub-number is 0xFFFF (a record not yet stored).
bool dref_is_new(const Dref* d);

// --- Navigation. Positions and offsets are body offsets; 0xFFFF is none. ---

// The handle's body view; empty without a buffer.
MutableByteView lab_body(const LabHandle* h);

// List position of field n (first match), or -1.
int lg_index(const LabHandle* h, unsigned n);
// Body offset of the value at list position p. Without a handle or kind
// descriptor the check exception (module code 0x5454), without a buffer the
// check exception (module code 0x5151); both give 0xFFFF.
uint16_t lg_off(const LabHandle* h, unsigned p);
uint16_t lg_offn(const LabHandle* h, unsigned n);
// The value's first byte, or null.
uint8_t* lg_ptr(const LabHandle* h, unsigned n);
// 0 without a buffer or for an absent field; 1 for field 0 and plain fields;
// the element count of a repeated field.
unsigned lg_count(const LabHandle* h, unsigned n);
// Bytes of the whole value up to the next value or the body end; 0 when absent.
unsigned lg_len(const LabHandle* h, unsigned n);
// Element i of a repeated fixed-size field of element size esize; 0xFFFF for
// another type, an absent field or i >= count.
uint16_t lg_felem(const LabHandle* h, unsigned n, unsigned i, unsigned esize);
// Element i of a repeated variable-length field; 0xFFFF as lg_felem.
uint16_t lg_velem(const LabHandle* h, unsigned n, unsigned i);
// Occurrence i and its length (plain fields have only occurrence 0); null when
// absent.
uint8_t* lg_elemlen(const LabHandle* h, unsigned n, unsigned i, unsigned* len);
uint8_t* lg_elem(const LabHandle* h, unsigned n, unsigned i);
unsigned lg_elen(const LabHandle* h, unsigned n, unsigned i);
// Field n may exist in the handle's record kind: it lies in the kind
// descriptor's range, or is 3 to 17; false without a kind descriptor.
bool l_fldok(const LabHandle* h, unsigned n);
bool l_fldok_type(unsigned type, unsigned n);

// --- Changing the layout ---

// Inserts field n (l_fldok, otherwise lab_error 1 and the check exception of
// "lab/l_newoff") with size value bytes: a fixed field (fixed != 0) goes first
// in the list and its value first among the values, a variable-area field goes
// last with its value at the body end. Returns the new value's offset (its
// bytes zeroed, for the caller to write) or 0xFFFF when it cannot be done (no
// buffer, 255 fields already, no room).
uint16_t l_newoff(LabHandle* h, unsigned n, size_t size, int fixed);
// Opens (delta > 0) or closes (delta < 0) room inside the value of field n at
// body offset off: the body from off on and the RecStr move by delta together,
// and the table entries of later list positions follow. 1, or 0 when the room
// cannot be had or the offsets do not fit the body.
int l_shift(LabHandle* h, unsigned n, unsigned off, int delta);
// Enlarges the buffer to a multiple of 64 bytes that holds `need` more body
// bytes and adds them (zeroed) at the body end; the RecStr moves once to follow
// the body. 1, or 0 with the record unchanged.
int l_grow(LabHandle* h, size_t need);
// Deletes field n: 1, or -1 when absent.
int ld_(LabHandle* h, unsigned n);
// Deletes occurrence i of field n: 1, or -1 when absent or out of range.
int ld_nro(LabHandle* h, unsigned n, unsigned i);
// Adds a to entries[0 .. index-1] and a + b to entries[index .. count-1] of a
// u16 table held in a checked view.
void l_addoff(MutableByteView entries, unsigned count, unsigned index, int a, int b);

// --- Internal helpers shared by the lab modules ---

// Stores number in lab_error (when not 0) and raises the record layer's failed
// check of kind 1; returns when execution is to go on.
void lab_check_failed(uint32_t number, uint32_t module_code, uint32_t line, const char* path);

// An allocation, growth or copy of a record buffer failed (memory, or the
// 65000-byte packet limit): on a thread whose throw switch is on this throws
// network_exception 129, as the packet allocator of the server connection
// does; otherwise it returns and the caller gives its failure value.
void lab_alloc_failed(uint32_t line, const char* path);

// A repeated value's count as stored at body offset off: the count and the
// bytes it takes (1, or 3 for the 0 + u16 form); nullopt when unreadable.
struct LabCount {
  unsigned count;
  unsigned bytes;
};
std::optional<LabCount> lab_read_count(ByteView body, size_t off);

}  // namespace qn
