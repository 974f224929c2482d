// The packet dump: line head, one-format codes, compound dumps and renderers.
#include "cltnet/pckdump.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "qncore/codeset.h"

namespace qn {
namespace {

// A packet with the given payload bytes and header fields.
PacketPtr MakePacket(const std::vector<uint8_t>& payload, uint16_t session = 0x0007,
                     uint16_t address = 0x0081) {
  PacketPtr p(AllocPacket(payload.size(), address));
  std::copy(payload.begin(), payload.end(), p.get());
  SetPacketSession(p.get(), session);
  return p;
}

std::vector<uint8_t> Code(uint16_t code, size_t size = 16) {
  std::vector<uint8_t> b(size, 0);
  b[0] = static_cast<uint8_t>(code);
  b[1] = static_cast<uint8_t>(code >> 8);
  return b;
}

void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

std::wstring Dump(const uint8_t* payload, const char* tag, uint32_t flags) {
  std::wstring text;
  QuenrelDumpPacketEx(text, payload, tag, flags);
  return text;
}

std::string Narrow(const std::wstring& w) { return WStrToLatin2(w); }

TEST(PacketDump, LineHead) {
  auto logout = MakePacket(Code(srLogOut));
  EXPECT_EQ(Dump(logout.get(), "SEND", kDumpCheckClt), L"SEND clt:0007.0081 srLogOut ");
  EXPECT_EQ(Dump(logout.get(), "SEND", kDumpCheckClt | kDumpHexCode), L"SEND clt:0007.0081 [0105] srLogOut ");
  EXPECT_EQ(Dump(logout.get(), nullptr, kDumpCheckClt), L"clt:0007.0081 srLogOut ");
  EXPECT_EQ(Dump(logout.get(), "", 0), L"srLogOut ");

  auto find = MakePacket(Code(xxFind));
  std::wstring text = L"old";
  EXPECT_FALSE(QuenrelDumpPacketEx(text, find.get(), "SEND", kDumpSkipInternal));
  EXPECT_TRUE(text.empty());
  auto findkey = MakePacket(Code(srFindKeyRec, 64));
  EXPECT_NE(Dump(findkey.get(), "SEND", kDumpSkipInternal).find(L"srFindKeyRec"), std::wstring::npos);

  auto unnamed = MakePacket(Code(0x0419));
  EXPECT_EQ(Dump(unnamed.get(), nullptr, 0), L"INVALID RequestPacket 0419 0000 0000 0000 0000 0000");
  auto nomem = MakePacket(Code(saNoMem));
  EXPECT_EQ(Dump(nomem.get(), nullptr, 0), L"saNoMem 8FF1 0000 0000 0000 0000 0000");
}

TEST(PacketDump, InvalidPacketAndAPayloadSizeBeyondTheBlock) {
  auto p = MakePacket(Code(srKillPck));
  // A received header that claims more payload than the block holds.
  PacketHeaderView(p.get()).PutU16(kPacketPayloadSizeOff, 60000);
  std::wstring text = Dump(p.get(), "SERV", kDumpCheckPck);
  EXPECT_EQ(text.rfind(L"SERV: packet at ", 0), 0u) << Narrow(text);
  EXPECT_NE(text.find(L" is invalid\n"), std::wstring::npos);
  // Without the check the dump is bounded by the block.
  EXPECT_EQ(Dump(p.get(), nullptr, 0), L"srKillPck packetid:0");
}

TEST(PacketDump, OneFormatCodes) {
  auto kill = Code(srKillPck);
  Put16(kill, 2, 1234);
  EXPECT_EQ(Dump(MakePacket(kill).get(), nullptr, 0), L"srKillPck packetid:1234");

  auto thkill = Code(srThKill, 16);
  Put16(thkill, 2, 3);
  Put16(thkill, 4, 1152);
  Put16(thkill, 6, 0);
  Put16(thkill, 8, 0x8005);
  EXPECT_EQ(Dump(MakePacket(thkill).get(), nullptr, 0), L"srThKill Num:3 ThNums:TH1152,INVTH,NDX5");

  // A count that points past the payload lists only what is there.
  Put16(thkill, 2, 500);
  std::wstring cut = Dump(MakePacket(thkill).get(), nullptr, 0);
  EXPECT_EQ(cut.rfind(L"srThKill Num:500 ThNums:TH1152,INVTH,NDX5,", 0), 0u) << Narrow(cut);

  auto err = Code(saError, 32);
  Put16(err, 2, srReadRec);
  Put16(err, 4, 83);
  EXPECT_EQ(Dump(MakePacket(err).get(), nullptr, 0),
            L"saError ErrCode:KEY_NOT_FOUND Dref:NULL ReqComm:srReadRec");
  const char msg[] = "nincs";
  std::copy(msg, msg + 5, err.begin() + 12);
  EXPECT_EQ(Dump(MakePacket(err).get(), nullptr, 0),
            L"saError ErrCode:KEY_NOT_FOUND Dref:NULL ReqComm:srReadRec 'nincs'");

  EXPECT_EQ(Dump(MakePacket(Code(apOk)).get(), nullptr, 0), L"apOk ");
}

TEST(PacketDump, GetExpKeysKeyOnlyWhenPresent) {
  auto b = Code(srGetExpKeys, 40);
  Put16(b, 2, 0x8005);
  EXPECT_EQ(Dump(MakePacket(b).get(), nullptr, 0).find(L"Key:"), std::wstring::npos);
  std::string key = WStrToInternal(L"Ab");
  std::copy(key.begin(), key.end(), b.begin() + 23);
  std::wstring text = Dump(MakePacket(b).get(), nullptr, 0);
  EXPECT_NE(text.find(L" Key:\"Ab\""), std::wstring::npos) << Narrow(text);
}

TEST(PacketDump, LockChangesStopAfterFiveWithoutVerbose) {
  auto make = [](unsigned n) {
    auto b = Code(srChgLocks, 4 + 8 * n);
    Put16(b, 2, static_cast<uint16_t>(n));
    for (unsigned i = 0; i < n; ++i) {
      Dref d = Dref::Make(i + 1, 49);
      std::copy(d.bytes, d.bytes + 6, b.begin() + 4 + 8 * i);
      Put16(b, 4 + 8 * i + 6, 2);
    }
    return b;
  };
  std::wstring six = Dump(MakePacket(make(6)).get(), nullptr, 0);
  EXPECT_EQ(std::count(six.begin(), six.end(), L','), 5) << Narrow(six);
  EXPECT_NE(six.find(L",..."), std::wstring::npos);
  std::wstring five = Dump(MakePacket(make(5)).get(), nullptr, 0);
  EXPECT_EQ(five.find(L",..."), std::wstring::npos);
  EXPECT_NE(five.find(L"b5:WRITE_LOCK"), std::wstring::npos) << Narrow(five);
  std::wstring verbose = Dump(MakePacket(make(6)).get(), nullptr, kDumpVerbose);
  EXPECT_EQ(verbose.find(L",..."), std::wstring::npos);
  EXPECT_NE(verbose.find(L"b6:WRITE_LOCK"), std::wstring::npos);
}

TEST(PacketDump, TransactionPartsOnTheirOwnLines) {
  std::vector<uint8_t> b = Code(srTranz, 34);
  b[2] = 2;
  for (uint16_t code : {srReadRec, srKillPck}) {
    std::vector<uint8_t> part = Code(code, 20);
    std::vector<uint8_t> head(6, 0);
    Put16(head, 0, static_cast<uint16_t>(part.size()));
    Put16(head, 2, 0x0010);
    Put16(head, 4, 0x0081);
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), part.begin(), part.end());
  }
  std::wstring text = Dump(MakePacket(b).get(), "SEND", kDumpCheckPck | kDumpCheckClt);
  EXPECT_NE(text.find(L"\nTR1 pckid:0010 sender:0081 srReadRec "), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"\nTR2 pckid:0010 sender:0081 srKillPck "), std::wstring::npos);
  EXPECT_EQ(text.find(L"pck:", 10), std::wstring::npos);  // only the outer head has one
}

TEST(PacketDump, FilterExpressionParts) {
  std::vector<uint8_t> b = Code(srThFilterEx, 80);
  Put16(b, 18, 3);
  const uint32_t words[] = {0x05000102, 0x01000102, 0x30020020};
  for (int p = 0; p < 3; ++p) {
    const size_t part = 30 + 16 * p;
    Put16(b, 20 + 2 * p, static_cast<uint16_t>(part));
    Put16(b, part, static_cast<uint16_t>(words[p]));
    Put16(b, part + 2, static_cast<uint16_t>(words[p] >> 16));
  }
  std::wstring text = Dump(MakePacket(b).get(), nullptr, kDumpVerbose);
  EXPECT_NE(text.find(L"V0: NOTAND(V1,V2)\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"V1: AND(V1,V2)\n"), std::wstring::npos);
  EXPECT_NE(text.find(L"V2: DEPTH(3) size:32 And:"), std::wstring::npos);
}

TEST(PacketDump, Renderers) {
  SetCurrentDbDescriptor(nullptr);
  EXPECT_EQ(ThName(0), "INVTH");
  EXPECT_EQ(ThName(0xFFFF), "INVTH");
  EXPECT_EQ(ThName(1152), "TH1152");
  EXPECT_EQ(ThName(0x8005), "NDX5");
  Dref zero{};
  EXPECT_EQ(DumpDrefText(zero), "NULL");
  EXPECT_EQ(DumpDrefText(Dref::Make(0xFFFFFF, 255)), "NULLDREF_XDF");
  EXPECT_EQ(DumpDrefText(Dref::Make(0xFFFFFF, 0)), "NULLDREF");
  EXPECT_EQ(DumpDrefText(Dref::Make(0xFFFFFF, 49)), "NULLDREF_0031");
  EXPECT_EQ(DumpDrefText(Dref::Make(1234, 49)), "b1234");
  EXPECT_EQ(DfName(0), "X_DF");
  EXPECT_EQ(DfName(49), "DF_0031");
  EXPECT_EQ(RtName(0xFFFF), "X_RT");
  EXPECT_EQ(RtName(0x8000), "RT_FFFF8000");
  EXPECT_EQ(LockKindName(1025), "READ_LOCK_PERM");
  EXPECT_EQ(LockKindName(3), "LOCK_UNKNOWN");
  struct { uint16_t w; const char* text; } forma[] = {
      {0, "FORMA_NONE"}, {0x01FF, "rfNO_NEED"}, {0x0DFF, "rfNO_NEED|rfVFIELD_BIT"},
      {0x8005, "FLIST_8005"}, {0x1005, "FORMA_0005|rfTHONLY_BIT"}, {0x0805, "FORMA_0005|rfRECSTR_BIT"},
      {0x0405, "FORMA_0005"}, {0x6000, "FORMA_0000|rfFULLTH_BIT|rfKILLTH_BIT"}};
  for (const auto& c : forma) EXPECT_EQ(FormaText(c.w), c.text) << c.w;
  EXPECT_EQ(ThPosText(0x0C), "TH_NEXT|TH_PREV");
  EXPECT_EQ(ThPosText(0x40), "TH_NONE");
  EXPECT_EQ(QueryItemFlagsText(0), "QF_NONE");
  EXPECT_EQ(QueryItemFlagsText(0x80000011), "FI_ITEM_STR|FI_FILTER_RT|QF_LAST_DATA");
  EXPECT_EQ(FilterOpName(20), "foDateEq");
  EXPECT_EQ(FilterOpName(21), "foUnknown");
  EXPECT_EQ(DosDateTimeText(0), "1980.00.00 00:00:00");
  EXPECT_EQ(DosDateTimeText((((2024u - 1980) << 9 | 3 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 10)),
            "2024.03.15 13:45:20");
  EXPECT_EQ(QuoteText(WStrToInternal(L"a\"b\\c'")), L"\"a\\\"b\\\\c\\'\"");
  // A tab is a formatting code of the server: its private-use character is escaped.
  const std::wstring tab = QuoteText(WStrToInternal(L"\t"));
  EXPECT_EQ(tab.size(), 8u) << Narrow(tab);
  EXPECT_EQ(tab.rfind(L"\"\\x", 0), 0u) << Narrow(tab);
}

}  // namespace
}  // namespace qn
