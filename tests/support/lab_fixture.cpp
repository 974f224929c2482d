// The record-buffer test descriptor and raw record writer.
#include "support/lab_fixture.h"

#include "cltnet/packet.h"
#include "lab/lab_record.h"
#include "support/dbdesc_builder.h"

namespace qn::test {

namespace {
// Supplies record-buffer tests with a descriptor and with raw records. This table is both the
// field list of kind '5' and the lookup behind BookFieldType, so its order must follow the
// BookField enumerators, entry 0 being field 16. MakeRawRecord does not consult the descriptor; it
// lays out header, body and optional text by hand.
const std::vector<uint16_t> kBookTypes = {
    0x101,  0x201,  0x302,  0x402,  0x504,  0x604,  0x704,  0x904,  0xA06,  0x2101, 0x2202, 0x4100,
    0x4200, 0x8101, 0x8201, 0x8302, 0x8402, 0x8504, 0x8604, 0x8704, 0x8904, 0x8A06, 0xC100,
    static_cast<uint16_t>(0xD000 | kSubType),
};
}  // namespace

uint16_t BookFieldType(uint8_t field) {
  // Fields outside 16 to 39 give 0xFFFF; field 18, for example, reads entry 2, which is 0x302.
  if (field < fSByte || field > fLastBookField) return 0xFFFF;
  return kBookTypes[field - fSByte];
}

DbDescriptorPtr LabTestDescriptor() {
  DbDescriptorBuilder b;
  b.RecordType(kBookType, '5', "konyv")
      .RecordType(kSubType, '7', "resz")
      .RecordType(kBareType, 'X', "csupasz")
      .Kind('/', 1,
            {0x604, 0xA06, 0x4100, 0x904, 0x201, 0x201, 0x201, 0x201, 0x201, 0x201, 0x201, 0x201,
             0x201, 0x201, 0x201},
            {"szam", "kapcsolat", "megjegyzes", "datum"})
      .Kind('5', 16, kBookTypes,
            {"sbyte", "ubyte", "short", "ushort", "long", "ulong", "ezred", "nap", "hivatkozas",
             "kod", "attr", "cim", "bin", "sbytes", "ubytes", "shorts", "ushorts", "longs",
             "ulongs", "ezredek", "napok", "hivatkozasok", "szavak", "reszek"})
      .Kind('7', 16, {0x4100, 0x604, static_cast<uint16_t>(0xD000 | kSubType)},
            {"nev", "sorszam", "belso"})
      .CodeTable(1, {"nulla", "egy", "kett\xF5"})
      .AttrTable(2, {"a", "b"});
  // Kind 'X' exists only as a type's kind; it has no field table.
  return b.Build();
}

uint8_t* MakeRawRecord(uint8_t type, const std::vector<uint8_t>& body, const std::string* text,
                       size_t extra_packet_bytes) {
  // The extra byte is the text's NUL: a 4-byte body with the text "abc" needs 8 bytes after the
  // header.
  const size_t size = kLabHeaderSize + body.size() + (text ? text->size() + 1 : 0);
  uint8_t* rec = NewPacket(size + extra_packet_bytes);
  MutableByteView v = PacketView(rec);
  v.PutU16(kLabCurrSizeOff, static_cast<uint16_t>(body.size()));
  // The type fills the top byte above 24 one bits, so type 20 is stored as 0x14FFFFFF.
  v.PutU32(kLabDrefOff, 0xFFFFFF | (uint32_t{type} << 24));
  v.PutU16(kLabDrefOff + 4, 1);
  v.PutU16(kLabThNumOff, 0xFFFF);
  if (text) v.PutU16(kLabBitsOff, kLabBitRecStr);
  v.PutBytes(kLabHeaderSize, body.data(), body.size());
  if (text) v.PutCStr(kLabHeaderSize + body.size(), *text);
  return rec;
}

}  // namespace qn::test
