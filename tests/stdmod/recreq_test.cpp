// Record request payloads and the readers of their answers: srReadRec's exact
// bytes, the record copy without its trailing text, the small requests, the
// feature list walk and the bounded answer readers.
#include "stdmod/recreq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "lab/lab_record.h"

namespace qn {
namespace {

TEST(RecordPayloads, ReadRec) {
  const auto p = MakeReadRecPayload(Dref::Make(0x123456, 49, 2), rfNO_NEED | rfRECSTR_BIT,
                                    NO_LOCK_REQ);
  const std::vector<uint8_t> want = {0x02, 0x02, 0x0F, 0x0F, 0x56, 0x34, 0x12, 49, 2, 0,
                                     4,    0,    0xFF, 0x09, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                     0,    0,    0,    0,    0,    0};
  EXPECT_EQ(p, want);
}

// A record buffer with a 5-byte body and a trailing text, in a packet.
PacketPtr RecordWithText() {
  const char text[] = "a szoveg";
  PacketPtr rec(AllocPacket(kLabHeaderSize + 5 + sizeof text, 0));
  MutableByteView v = PacketView(rec.get());
  v.PutU16(kLabPacketCodeOff, apRecord);
  v.PutU16(kLabCurrSizeOff, 5);
  const Dref d = Dref::Make(9, 49);
  v.PutBytes(kLabDrefOff, d.bytes, 6);
  v.PutU16(kLabLockReqOff, 7);
  v.PutU16(kLabBitsOff, kLabBitRecStr | 0x1);
  v.PutU32(kLabVersionOff, 0x01020304);
  v.PutBytes(kLabHeaderSize, "\0\1\1\x09\x55", 5);
  v.PutBytes(kLabHeaderSize + 5, text, sizeof text);
  return rec;
}

TEST(RecordPayloads, RecordCopyLeavesTheTextAndTheCaller) {
  PacketPtr rec = RecordWithText();
  std::vector<uint8_t> before(rec.get(), rec.get() + PacketCapacity(rec.get()));
  for (bool keylist : {false, true}) {
    const auto p = MakeRecordPayload(rec.get(), keylist ? srKeyListEx : srChangeRec, 2, keylist);
    ASSERT_EQ(p.size(), kLabHeaderSize + 5);
    ByteView v(p.data(), p.size());
    EXPECT_EQ(*v.U16(0), keylist ? srKeyListEx : srChangeRec);
    EXPECT_EQ(*v.U16(kLabBitsOff), 0x1);
    EXPECT_EQ(*v.U16(kLabLockReqOff), 2);
    EXPECT_EQ(*v.U32(kLabVersionOff), keylist ? 0u : 0x01020304u);
    EXPECT_EQ(*v.U24(kLabDrefOff), 9u);
  }
  EXPECT_EQ(std::vector<uint8_t>(rec.get(), rec.get() + PacketCapacity(rec.get())), before);
  // A body size beyond the buffer gives no payload.
  PacketView(rec.get()).PutU16(kLabCurrSizeOff, 60000);
  EXPECT_TRUE(MakeRecordPayload(rec.get(), srChangeRec, 0, false).empty());
  EXPECT_TRUE(MakeRecordPayload(nullptr, srChangeRec, 0, false).empty());
}

TEST(RecordPayloads, SmallRequests) {
  const Dref d = Dref::Make(3, 50);
  EXPECT_EQ(MakeDelRecPayload(d, 1), (std::vector<uint8_t>{4, 2, 3, 0, 0, 50, 1, 0, 1, 0}));
  EXPECT_EQ(MakeChgLocksPayload(d, 2),
            (std::vector<uint8_t>{0x0A, 2, 1, 0, 3, 0, 0, 50, 1, 0, 2, 0}));
  auto f = MakeFeatureQueryPayload();
  ASSERT_EQ(f.size(), 16u);
  EXPECT_EQ(f[0], 0x1B);
  EXPECT_EQ(f[1], 0x01);
  EXPECT_EQ(f[6], 2);
}

// A feature list: entries of (size, 0, tag, value); the last one has size 0.
std::vector<uint8_t> FeatureList(uint16_t count, std::vector<std::pair<uint32_t, std::string>> e) {
  ByteWriter w;
  w.U16(apFeatureOp);
  w.Zeros(8);
  w.U16(count);
  w.U16(0);
  for (size_t i = 0; i < e.size(); ++i) {
    const bool last = i + 1 == e.size();
    w.U16(last ? 0 : static_cast<uint16_t>(8 + e[i].second.size()));
    w.U16(0);
    w.U32(e[i].first);
    w.Bytes(e[i].second.data(), e[i].second.size());
  }
  return w.Take();
}

TEST(FeatureList, FindFeature) {
  static_assert(FeatureTag("FSET") == 0x46534554);
  const uint32_t fset = FeatureTag("FSET"), vers = FeatureTag("VERS"), comp = FeatureTag("COMP");
  auto list = FeatureList(3, {{fset, "ab"}, {vers, std::string("\x05\x00\x02\x00", 4)}});
  EXPECT_EQ(list[14 + 4], 0x54);  // the tag travels little-endian: 54 45 53 46
  ByteView v(list.data(), list.size());
  auto f = FindFeature(v, fset);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->offset, 14u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(f->value.data()), f->value.size()), "ab");
  auto ver = FindFeature(v, vers);
  ASSERT_TRUE(ver);
  EXPECT_EQ(*ver->value.U16(0), 5);  // the last entry's value runs to the end
  // The count says 3, but the chain ends at the entry of size 0.
  EXPECT_FALSE(FindFeature(v, comp));
  EXPECT_FALSE(FindFeature(v, 0));
  EXPECT_FALSE(FindFeature(ByteView(), fset));
  // A count of 1 stops before the second entry.
  auto one = FeatureList(1, {{fset, "ab"}, {vers, "x"}});
  EXPECT_FALSE(FindFeature(ByteView(one.data(), one.size()), vers));
  // An entry size that leaves the payload, or one too small for its head.
  auto bad = list;
  bad[14] = 0xFF;
  EXPECT_FALSE(FindFeature(ByteView(bad.data(), bad.size()), vers));
  bad[14] = 3;
  bad[15] = 0;
  EXPECT_FALSE(FindFeature(ByteView(bad.data(), bad.size()), vers));
  for (size_t n = 0; n < 14 + 8; ++n) EXPECT_FALSE(FindFeature(ByteView(list.data(), n), fset));
}

TEST(RecordAnswers, BoundedReaders) {
  ByteWriter rs;
  rs.U16(apRecStr);
  rs.Zeros(20);
  rs.CStr("b9: CIM: Egri csillagok");
  auto r = rs.Take();
  EXPECT_EQ(ReadRecStrText(ByteView(r.data(), r.size())), "b9: CIM: Egri csillagok");
  EXPECT_FALSE(ReadRecStrText(ByteView(r.data(), r.size() - 1)));
  EXPECT_FALSE(ReadRecStrText(ByteView(r.data(), 20)));

  ByteWriter nr;
  nr.U16(apNewRec);
  nr.Zeros(4);
  const Dref d = Dref::Make(77, 49);
  nr.Bytes(d.bytes, 6);
  auto n = nr.Take();
  auto got = ReadNewRecDref(ByteView(n.data(), n.size()));
  ASSERT_TRUE(got);
  EXPECT_TRUE(dref_equal(&*got, &d));
  EXPECT_FALSE(ReadNewRecDref(ByteView(n.data(), 11)));

  std::vector<uint8_t> kl = {0x04, 0x82, 0, 0, 2, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(CheckKeyList(ByteView(kl.data(), kl.size())));
  EXPECT_FALSE(CheckKeyList(ByteView(kl.data(), kl.size() - 1)));
}

}  // namespace
}  // namespace qn
