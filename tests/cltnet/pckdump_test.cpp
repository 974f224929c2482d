// The packet dump: line head, one-format codes, compound dumps and renderers.
#include "cltnet/pckdump.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "qncore/codeset.h"
#include "support/dbdesc_builder.h"
#include "support/lab_fixture.h"

namespace qn {
namespace {

// A packet with the given payload bytes and header fields.
PacketPtr MakePacket(const std::vector<uint8_t>& payload, uint16_t session = 0x0007,
                     uint16_t address = 0x0081) {
  // The packet pointer addresses the payload itself, so the bytes are copied straight to it and
  // the header is reached from the same pointer. The default session 0x0007 and address 0x0081 are
  // what the expected line heads show as clt:0007.0081.
  PacketPtr p(AllocPacket(payload.size(), address));
  std::copy(payload.begin(), payload.end(), p.get());
  SetPacketSession(p.get(), session);
  return p;
}

// The code goes into the first two bytes, low byte first, and the rest stays zero, so a field a
// test doesn't set reads as 0. A size below 2 would write outside the vector.
std::vector<uint8_t> Code(uint16_t code, size_t size = 16) {
  std::vector<uint8_t> b(size, 0);
  b[0] = static_cast<uint8_t>(code);
  b[1] = static_cast<uint8_t>(code >> 8);
  return b;
}

// Stores low byte first. The at() calls throw on an offset past the end, so a payload made too
// short fails the test instead of spoiling memory.
void Put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
  b.at(off) = static_cast<uint8_t>(v);
  b.at(off + 1) = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  Put16(b, off, static_cast<uint16_t>(v));
  Put16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

// Copies the reference's six raw bytes. Unlike Put16 this has no range check, so the caller must
// have made the vector at least off + 6 long.
void PutDref(std::vector<uint8_t>& b, size_t off, const Dref& d) {
  std::copy(d.bytes, d.bytes + 6, b.begin() + off);
}

// Drops the function's bool result; the test of skipped packets calls QuenrelDumpPacketEx directly
// because it needs that result and a text that is not empty beforehand.
std::wstring Dump(const uint8_t* payload, const char* tag, uint32_t flags) {
  std::wstring text;
  QuenrelDumpPacketEx(text, payload, tag, flags);
  return text;
}

std::string Narrow(const std::wstring& w) { return WStrToLatin2(w); }

TEST(PacketDump, LineHead) {
  // The dump of this code has nothing after its name, so the expected texts show the line head
  // alone, with the space that follows the name. A null tag and an empty one both leave no leading
  // space.
  auto logout = MakePacket(Code(srLogOut));
  EXPECT_EQ(Dump(logout.get(), "SEND", kDumpCheckClt), L"SEND clt:0007.0081 srLogOut ");
  EXPECT_EQ(Dump(logout.get(), "SEND", kDumpCheckClt | kDumpHexCode), L"SEND clt:0007.0081 [0105] srLogOut ");
  EXPECT_EQ(Dump(logout.get(), nullptr, kDumpCheckClt), L"clt:0007.0081 srLogOut ");
  EXPECT_EQ(Dump(logout.get(), "", 0), L"srLogOut ");

  // A skipped packet must return false and also clear the caller's string, or the "old" text would
  // be taken for this packet's dump.
  auto find = MakePacket(Code(xxFind));
  std::wstring text = L"old";
  EXPECT_FALSE(QuenrelDumpPacketEx(text, find.get(), "SEND", kDumpSkipInternal));
  EXPECT_TRUE(text.empty());
  // The same flag must let this code through, so the skipping depends on the code and not on the
  // flag alone.
  auto findkey = MakePacket(Code(srFindKeyRec, 64));
  EXPECT_NE(Dump(findkey.get(), "SEND", kDumpSkipInternal).find(L"srFindKeyRec"), std::wstring::npos);

  // A code without a name falls back to the payload's first six 16-bit words in hex, the code
  // itself being the first. saNoMem below has a name but gets the same words.
  auto unnamed = MakePacket(Code(0x0419));
  EXPECT_EQ(Dump(unnamed.get(), nullptr, 0), L"INVALID RequestPacket 0419 0000 0000 0000 0000 0000");
  auto nomem = MakePacket(Code(saNoMem));
  EXPECT_EQ(Dump(nomem.get(), nullptr, 0), L"saNoMem 8FF1 0000 0000 0000 0000 0000");
}

TEST(PacketDump, InvalidPacketAndAPayloadSizeBeyondTheBlock) {
  auto p = MakePacket(Code(srKillPck));
  // A received header that claims more payload than the block holds.
  PacketHeaderView(p.get()).PutU16(kPacketPayloadSizeOff, 60000);
  // The address after "packet at" differs from run to run, so the text before and after it is
  // compared and not the whole line.
  std::wstring text = Dump(p.get(), "SERV", kDumpCheckPck);
  EXPECT_EQ(text.rfind(L"SERV: packet at ", 0), 0u) << Narrow(text);
  EXPECT_NE(text.find(L" is invalid\n"), std::wstring::npos);
  // Without the check the dump is bounded by the block.
  EXPECT_EQ(Dump(p.get(), nullptr, 0), L"srKillPck packetid:0");
}

TEST(PacketDump, OneFormatCodes) {
  // The packet id is the 16-bit word at offset 2, right behind the code.
  auto kill = Code(srKillPck);
  Put16(kill, 2, 1234);
  EXPECT_EQ(Dump(MakePacket(kill).get(), nullptr, 0), L"srKillPck packetid:1234");

  // The count stands at offset 2 and the 16-bit numbers follow from offset 4. The three values
  // cover the three renderings: 1152 is a plain number, 0 is invalid, and 0x8005 has the top bit
  // set and prints as NDX with the remaining 5.
  auto thkill = Code(srThKill, 16);
  Put16(thkill, 2, 3);
  Put16(thkill, 4, 1152);
  Put16(thkill, 6, 0);
  Put16(thkill, 8, 0x8005);
  EXPECT_EQ(Dump(MakePacket(thkill).get(), nullptr, 0), L"srThKill Num:3 ThNums:TH1152,INVTH,NDX5");

  // A count that points past the payload lists only what is there.
  Put16(thkill, 2, 500);
  // From offset 4 a 16-byte payload has room for six numbers, not 500. The comparison stops at the
  // comma after the third, which shows that the listing went on past the numbers set here.
  std::wstring cut = Dump(MakePacket(thkill).get(), nullptr, 0);
  EXPECT_EQ(cut.rfind(L"srThKill Num:500 ThNums:TH1152,INVTH,NDX5,", 0), 0u) << Narrow(cut);

  // The refused request's code is at offset 2, the error number at 4 and the message text at 12.
  // The zero bytes between them give Dref:NULL, and an empty message prints no quotes at all.
  auto err = Code(saError, 32);
  Put16(err, 2, srReadRec);
  Put16(err, 4, 83);
  EXPECT_EQ(Dump(MakePacket(err).get(), nullptr, 0),
            L"saError ErrCode:KEY_NOT_FOUND Dref:NULL ReqComm:srReadRec");
  // Five bytes are copied, without the literal's NUL; the zeros left in the 32-byte payload end
  // the text.
  const char msg[] = "nincs";
  std::copy(msg, msg + 5, err.begin() + 12);
  EXPECT_EQ(Dump(MakePacket(err).get(), nullptr, 0),
            L"saError ErrCode:KEY_NOT_FOUND Dref:NULL ReqComm:srReadRec 'nincs'");

  EXPECT_EQ(Dump(MakePacket(Code(apOk)).get(), nullptr, 0), L"apOk ");
}

// The server's texts go into the log: a control byte in one is written as an
// escape, so that it can neither end the line (and forge the next) nor drive
// a terminal.
TEST(PacketDump, ServerTextsCannotBreakTheLogLine) {
  auto err = Code(saError, 64);
  Put16(err, 2, srQCompile);
  Put16(err, 4, 83);
  // Holds a carriage return, a line feed, an escape byte and 0x9B, a control byte above the ASCII
  // range. Each must come out as a backslash, an x and two hex digits, while the printable bytes
  // between them stay as they are.
  const std::string forged = "x\r\n[12-21] CORE: y\x1b[31m\x9B";
  std::copy(forged.begin(), forged.end(), err.begin() + 12);
  EXPECT_EQ(Dump(MakePacket(err).get(), nullptr, 0),
            L"saError ErrCode:KEY_NOT_FOUND Dref:NULL ReqComm:srQCompile "
            L"'x\\x0D\\x0A[12-21] CORE: y\\x1B[31m\\x9B'");
  // A name printed as it stands.
  auto info = Code(apIdxInfo, 64);
  // This text is at offset 10 and is printed without quotes, so it checks that escaping does not
  // depend on the quoted form used for error messages.
  const std::string name = "ab\x07\ncd";
  std::copy(name.begin(), name.end(), info.begin() + 10);
  const std::wstring text = Dump(MakePacket(info).get(), nullptr, 0);
  EXPECT_EQ(text.find_first_of(L"\x07\n"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"ab\\x07\\x0Acd"), std::wstring::npos) << Narrow(text);
}

TEST(PacketDump, GetExpKeysKeyOnlyWhenPresent) {
  // The key text starts at offset 23. With a zero byte there the key is empty, and the label must
  // be left out too.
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
    // Each change takes 8 bytes from offset 4 on: a six-byte reference and a 16-bit lock kind. Six
    // changes therefore make a payload of 4 + 48 = 52 bytes.
    auto b = Code(srChgLocks, 4 + 8 * n);
    Put16(b, 2, static_cast<uint16_t>(n));
    for (unsigned i = 0; i < n; ++i) {
      // Numbering from 1 makes the record number equal to the entry's position, so b5 in the text
      // is the fifth change and b6 the sixth.
      Dref d = Dref::Make(i + 1, 49);
      std::copy(d.bytes, d.bytes + 6, b.begin() + 4 + 8 * i);
      Put16(b, 4 + 8 * i + 6, 2);
    }
    return b;
  };
  std::wstring six = Dump(MakePacket(make(6)).get(), nullptr, 0);
  // Five entries have four commas between them, and the fifth comma belongs to the ",..." that
  // stands for the rest. A sixth entry listed by mistake would raise the count.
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
  // The outer payload is 34 bytes with the number of parts in byte 2. The parts follow directly,
  // so inserting at the end puts the first one at offset 34.
  std::vector<uint8_t> b = Code(srTranz, 34);
  b[2] = 2;
  for (uint16_t code : {srReadRec, srKillPck}) {
    std::vector<uint8_t> part = Code(code, 20);
    std::vector<uint8_t> head(6, 0);
    // The part's size counts its 20 payload bytes and not the six bytes of this small head, which
    // goes on with the packet id and the sender's address.
    Put16(head, 0, static_cast<uint16_t>(part.size()));
    Put16(head, 2, 0x0010);
    Put16(head, 4, 0x0081);
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), part.begin(), part.end());
  }
  std::wstring text = Dump(MakePacket(b).get(), "SEND", kDumpCheckPck | kDumpCheckClt);
  EXPECT_NE(text.find(L"\nTR1 pckid:0010 sender:0081 srReadRec "), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"\nTR2 pckid:0010 sender:0081 srKillPck "), std::wstring::npos);
  // The search starts at 10 to pass over the outer line's own "pck:". The "pckid:" of the parts
  // does not match, since its colon comes later.
  EXPECT_EQ(text.find(L"pck:", 10), std::wstring::npos);  // only the outer head has one
}

TEST(PacketDump, FilterExpressionParts) {
  std::vector<uint8_t> b = Code(srThFilterEx, 80);
  // The number of parts is at offset 18, and a table of 16-bit part offsets follows at 20. The
  // parts lie 16 bytes apart at 30, 46 and 62, so the last one ends at 78, inside the 80 bytes.
  Put16(b, 18, 3);
  // The first two words differ in the top byte alone, 0x05 for NOTAND and 0x01 for AND; their low
  // bytes 01 and 02 name the operands V1 and V2. In the third, the low half 0x0020 shows as
  // size:32.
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

// One query item: its 62-byte head and its values, each a u16 length that
// counts itself and the data.
struct QueryItem {
  // Has no default value here, unlike the numeric fields below, so a test must set it before the
  // item is turned into bytes.
  Dref source;
  // With depth 0 the expected listing shows the bare reference; with depth 1 the name of the field
  // follows it after a dot.
  uint16_t depth = 0;
  uint8_t field = 0;
  uint32_t flags = 0;
  uint16_t error = 0;
  uint16_t forma = 0;
  // The defaults of this field, the second reference and the kind are their "none" values, which
  // print as INVTH, NULLDREF_XDF and X_RT.
  uint16_t th = 0xFFFF;
  Dref second = Dref::Make(0xFFFFFF, 255);
  uint16_t kind = 0xFFFF;
  uint16_t lock = 0;
  std::vector<std::vector<uint8_t>> values;
  int value_bytes = -1;  // the head's count; -1: the values' own size
};

// Writes an 8-byte head of code, flags and item count, then each item's 62-byte head with its
// values right behind it. A count of 0 or more replaces the true number of items, which lets a
// test announce more than it sends.
std::vector<uint8_t> QueryItemsPayload(uint16_t code, const std::vector<QueryItem>& items, int count = -1) {
  std::vector<uint8_t> b = Code(code, 8);
  Put32(b, 2, 0x80000000);
  Put16(b, 6, static_cast<uint16_t>(count < 0 ? items.size() : count));
  for (const QueryItem& it : items) {
    // Bytes 9 to 22 and 39 to 55 of the head are not set by any field below and stay zero.
    std::vector<uint8_t> head(62, 0);
    PutDref(head, 0, it.source);
    Put16(head, 6, it.depth);
    head[8] = it.field;
    Put32(head, 23, it.flags);
    Put16(head, 27, it.error);
    Put16(head, 29, it.forma);
    Put16(head, 31, it.th);
    PutDref(head, 33, it.second);
    Put16(head, 56, it.kind);
    Put16(head, 58, it.lock);
    std::vector<uint8_t> values;
    for (const auto& v : it.values) {
      std::vector<uint8_t> len(2);
      // The length includes its own two bytes, while the dump's csize leaves them out: "ab" with
      // its NUL is stored as 5 and listed as csize:3.
      Put16(len, 0, static_cast<uint16_t>(v.size() + 2));
      values.insert(values.end(), len.begin(), len.end());
      values.insert(values.end(), v.begin(), v.end());
    }
    // A value_bytes of 0 or more is written in place of the real size, so the head can contradict
    // the values that follow it.
    Put16(head, 60, static_cast<uint16_t>(it.value_bytes < 0 ? values.size() : it.value_bytes));
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), values.begin(), values.end());
  }
  return b;
}

// A text value: the text in the server's internal code with its NUL.
std::vector<uint8_t> Text0(const std::wstring& w) {
  const std::string s = WStrToInternal(w);
  std::vector<uint8_t> b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

TEST(PacketDump, QueryItemsListEachItemWithItsValuesWhenVerbose) {
  // The descriptor has to be installed before any text is rendered, since the expected texts name
  // fields such as CIM and LONG, which the item carries as a number.
  test::ScopedDbDescriptor scope(test::LabTestDescriptor());
  const Dref book = Dref::Make(7, test::kBookType);
  const std::wstring book_text = DrefTextW(book);
  const Dref any = Dref::Make(0xFFFFFF, 0);
  const std::wstring any_book_text = DrefTextW(Dref::Make(0xFFFFFF, test::kBookType));

  QueryItem text_item;  // texts of a C-string field of one record
  text_item.source = book;
  text_item.depth = 1;
  text_item.field = test::fCStr;
  text_item.flags = 0x01;
  text_item.error = KEY_NOT_FOUND;
  text_item.forma = 0x01FF;
  text_item.th = 1152;
  text_item.lock = 1;
  // Each text takes 2 + 3 bytes, which gives size:10 for the item. The quote in the second one
  // must appear escaped in the listing.
  text_item.values = {Text0(L"ab"), Text0(L"c\"")};

  QueryItem raw_item;  // raw values of any record of the filter's kind
  raw_item.source = any;
  raw_item.depth = 1;
  raw_item.field = test::fLong;
  // FI_ITEM_RAW with FI_FILTER_RT: the source has no record type of its own, so the type is taken
  // from the kind '5' below, and both references print as any book record.
  raw_item.flags = 0x02 | 0x10;
  raw_item.kind = '5';
  raw_item.second = any;
  // Low byte first this is 0xFFFFFFFB, which is -5 as a signed 32-bit number. With its length word
  // the value takes 6 bytes.
  raw_item.values = {{0xFB, 0xFF, 0xFF, 0xFF}};

  QueryItem record_item;  // a whole record buffer as the value
  record_item.source = Dref::Make(0xFFFFFF, 255);
  record_item.flags = 0x80;
  std::vector<uint8_t> rec(30, 0);
  const Dref nine = Dref::Make(9, test::kBookType);
  PutDref(rec, 6, nine);
  Put16(rec, 2, srReadRec);
  // The record buffer has the request code at offset 2 and the record's reference at 6. Its 30
  // bytes and the length word make size:32, and the value is dumped as a record on a line of its
  // own.
  record_item.values = {rec};

  auto p = MakePacket(QueryItemsPayload(apQueryFields, {text_item, raw_item, record_item}));
  EXPECT_EQ(Dump(p.get(), nullptr, 0), L"apQueryFields ItemCount:3 QueryFlags:QF_LAST_DATA");

  const std::wstring text = Dump(p.get(), nullptr, kDumpVerbose);
  const std::wstring nine_text = DrefTextW(nine);
  const std::wstring expected =
      L"apQueryFields ItemCount:3 QueryFlags:QF_LAST_DATA"
      L"\n1. FI_ITEM_STR <" + book_text + L".CIM> TH1152 NULLDREF_XDF KEY_NOT_FOUND rfNO_NEED X_RT READ_LOCK"
      L" size:10 csize:3 value:\"ab\" csize:3 value:\"c\\\"\""
      L"\n2. FI_ITEM_RAW|FI_FILTER_RT <" + any_book_text + L".LONG> INVTH " + any_book_text +
      L" errNothing FORMA_NONE " + Latin2ToWStr(RtName('5')) + L" NO_LOCK size:6 csize:4 value:\"-5\""
      L"\n3. FI_ITEM_DBREC <NULLDREF_XDF> INVTH NULLDREF_XDF errNothing FORMA_NONE X_RT NO_LOCK size:32"
      L" csize:30 dref:" + nine_text + L"\nDref:" + nine_text + L" LockReq:NO_LOCK LockRes:errNothing ReqComm:srReadRec";
  // The record's dump may go on behind the request code, so the text is compared up to the end of
  // the expected part.
  EXPECT_EQ(text.substr(0, expected.size()), expected) << Narrow(text);

  // The filter's record type from the second path with FI_FILTER_DF; without a
  // filter flag the source stays a null reference.
  raw_item.flags = 0x02 | 0x20;
  // Record number 3 is there to show that the type alone is borrowed: the source must still print
  // as any book record, while the second reference prints as record 3.
  raw_item.second = Dref::Make(3, test::kBookType);
  std::wstring df = Dump(MakePacket(QueryItemsPayload(srQueryFields, {raw_item})).get(), nullptr, kDumpVerbose);
  EXPECT_NE(df.find(L"<" + any_book_text + L".LONG> INVTH " + DrefTextW(raw_item.second) + L" errNothing"),
            std::wstring::npos) << Narrow(df);
  raw_item.flags = 0x02;
  std::wstring plain = Dump(MakePacket(QueryItemsPayload(srQueryFields, {raw_item})).get(), nullptr, kDumpVerbose);
  EXPECT_NE(plain.find(L"<NULLDREF> INVTH"), std::wstring::npos) << Narrow(plain);
}

TEST(PacketDump, QueryItemsListingEndsWithThePayload) {
  test::ScopedDbDescriptor scope(test::LabTestDescriptor());
  QueryItem item;
  item.source = Dref::Make(7, test::kBookType);
  item.flags = 0x01;
  item.values = {Text0(L"x")};
  struct Case {
    const char* what;
    std::vector<uint8_t> payload;
    // The numbers of item lines and of listed values that the dump must show for this payload.
    size_t items, values;
  };
  std::vector<Case> cases;
  // More items counted than sent.
  cases.push_back({"count", QueryItemsPayload(srQueryFields, {item}, 500), 1, 1});
  // A value length of 0 would never move on.
  {
    auto b = QueryItemsPayload(srQueryFields, {item});
    // Offset 70 is the first value's length word, behind the 8-byte payload head and the 62-byte
    // item head.
    Put16(b, 8 + 62, 0);
    cases.push_back({"zero length", b, 1, 0});
  }
  // A value longer than the item's value bytes.
  {
    QueryItem longer = item;
    // The value takes 4 bytes, its length word, the letter and the NUL, so 3 is one too few. The
    // next head is then read one byte early, which is why the second item still gets a line but
    // its value is not listed.
    longer.value_bytes = 3;
    cases.push_back({"past value bytes", QueryItemsPayload(srQueryFields, {longer, item}), 2, 0});
  }
  // Value bytes and a value length beyond the payload's end; a head cut short.
  {
    QueryItem beyond = item;
    beyond.value_bytes = 5000;
    auto b = QueryItemsPayload(srQueryFields, {beyond});
    Put16(b, 8 + 62, 4000);
    cases.push_back({"past payload", b, 1, 0});
    auto cut = QueryItemsPayload(srQueryFields, {item, item});
    // The full payload is 8 + 2 * 66 = 140 bytes. Cut to 120 it ends inside the second head, which
    // would run from 74 to 136, so one item is left.
    cut.resize(cut.size() - 20);
    cases.push_back({"cut head", cut, 1, 1});
  }
  for (const Case& c : cases) {
    const std::wstring text = Dump(MakePacket(c.payload).get(), nullptr, kDumpVerbose);
    // Each item starts on a new line and these text values add no line breaks, so the newlines
    // count the items and each "csize:" counts one value.
    size_t lines = std::count(text.begin(), text.end(), L'\n');
    size_t values = 0;
    for (size_t at = text.find(L"csize:"); at != std::wstring::npos; at = text.find(L"csize:", at + 1)) ++values;
    EXPECT_EQ(lines, c.items) << c.what << ": " << Narrow(text);
    EXPECT_EQ(values, c.values) << c.what << ": " << Narrow(text);
  }
}

TEST(PacketDump, APasswordLineInARecordTextNeverShows) {
  const std::string text = WStrToInternal(L"NEV: Kiss Anna\nJELSZO: titok\nKOD: 12");
  // Record texts outside record buffers: a hit-set item's and a record-text answer's.
  struct Case { uint16_t code; size_t text_at; } cases[] = {{srThItem, 16}, {apRecStr, 22}};
  for (const Case& c : cases) {
    // The head is made exactly as long as the text's offset, so appending the text puts it where
    // this code's dump looks for it.
    std::vector<uint8_t> b = Code(c.code, c.text_at);
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    for (uint32_t flags : {0u, uint32_t{kDumpVerbose}}) {
      const std::wstring dump = Dump(MakePacket(b).get(), "SEND", flags);
      EXPECT_EQ(dump.find(L"titok"), std::wstring::npos) << Narrow(dump);
      EXPECT_NE(dump.find(L"NEV: Kiss Anna"), std::wstring::npos) << Narrow(dump);
      // Without this stop, a shorter dump would make size() - 14 wrap round and substr throw. The
      // 14 characters are "JELSZO: " and the six of "<****>"; as the dump must end there, the KOD
      // line behind the password is left out too.
      ASSERT_GE(dump.size(), 14u);
      EXPECT_EQ(dump.substr(dump.size() - 14), L"JELSZO: <****>") << Narrow(dump);
    }
  }
}

TEST(PacketDump, DayHolderGivesTheDayNumbersDate) {
  // Day 1 is the first of January of year 1, and the second case falls on a leap day, so an error
  // in the leap year rule would shift it.
  EXPECT_STREQ(DayHolder(1).c_str(), "00010101");
  EXPECT_STREQ(DayHolder(738945).c_str(), "20240229");
}

TEST(PacketDump, Renderers) {
  // With no descriptor set, type names fall back to the number in hex, as in DF_0031 for 49. A
  // descriptor left in place could supply real names and break these comparisons.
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
  // The 16-bit value is widened with its sign, so 0x8000 prints as FFFF8000.
  EXPECT_EQ(RtName(0x8000), "RT_FFFF8000");
  // 1025 is 1024 + 1: the read lock's 1 with the bit that makes it permanent.
  EXPECT_EQ(LockKindName(1025), "READ_LOCK_PERM");
  EXPECT_EQ(LockKindName(3), "LOCK_UNKNOWN");
  // Bits are named according to the rest of the word. 0x0800 on form 5 prints rfRECSTR_BIT, but
  // 0x0C00 on top of 0x01FF prints rfVFIELD_BIT, and 0x0400 on form 5 adds no name. With the top
  // bit set, the whole word is printed as a list number.
  struct { uint16_t w; const char* text; } forma[] = {
      {0, "FORMA_NONE"}, {0x01FF, "rfNO_NEED"}, {0x0DFF, "rfNO_NEED|rfVFIELD_BIT"},
      {0x8005, "FLIST_8005"}, {0x1005, "FORMA_0005|rfTHONLY_BIT"}, {0x0805, "FORMA_0005|rfRECSTR_BIT"},
      {0x0405, "FORMA_0005"}, {0x6000, "FORMA_0000|rfFULLTH_BIT|rfKILLTH_BIT"}};
  for (const auto& c : forma) EXPECT_EQ(FormaText(c.w), c.text) << c.w;
  EXPECT_EQ(ThPosText(0x0C), "TH_NEXT|TH_PREV");
  EXPECT_EQ(ThPosText(0x40), "TH_NONE");
  EXPECT_EQ(QueryItemFlagsText(0), "QF_NONE");
  // The value is 0x01 + 0x10 + 0x80000000, and the names are joined from the lowest bit up.
  EXPECT_EQ(QueryItemFlagsText(0x80000011), "FI_ITEM_STR|FI_FILTER_RT|QF_LAST_DATA");
  EXPECT_EQ(FilterOpName(20), "foDateEq");
  EXPECT_EQ(FilterOpName(21), "foUnknown");
  // Month and day 0 are printed as they stand and not corrected to a real date.
  EXPECT_EQ(DosDateTimeText(0), "1980.00.00 00:00:00");
  // The date is in the high half, with years counted from 1980, and the time in the low half.
  // Seconds are stored in steps of two, so the 10 here prints as 20.
  EXPECT_EQ(DosDateTimeText((((2024u - 1980) << 9 | 3 << 5 | 15) << 16) | (13 << 11 | 45 << 5 | 10)),
            "2024.03.15 13:45:20");
  EXPECT_EQ(QuoteText(WStrToInternal(L"a\"b\\c'")), L"\"a\\\"b\\\\c\\'\"");
  // A tab is a formatting code of the server: its private-use character is escaped.
  const std::wstring tab = QuoteText(WStrToInternal(L"\t"));
  // Eight characters are the two quotes, the backslash, the x and four hex digits. The control
  // bytes of server texts take two digits instead.
  EXPECT_EQ(tab.size(), 8u) << Narrow(tab);
  EXPECT_EQ(tab.rfind(L"\"\\x", 0), 0u) << Narrow(tab);
}

}  // namespace
}  // namespace qn
