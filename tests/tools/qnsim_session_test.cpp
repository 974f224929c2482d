// The simulated Quenrel server's session and requests, driven by a raw client:
// the session sequence, notices, searches, hit sets, key walks, record reads,
// the library-record lookup and the scripted faults.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "common/intcode.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue.h"
#include "qnsim/protocol.h"
#include "qnsim/session.h"
#include "support/qnsim_client.h"
#include "support/qnsim_requests.h"

namespace qnsim {
namespace {

using qnsim_test::ExpKeysRequest;
using qnsim_test::Get16;
using qnsim_test::Get32;
using qnsim_test::LoginRequest;
using qnsim_test::Payload;
using qnsim_test::QueryRequest;
using qnsim_test::RawSimClient;
using qnsim_test::ReadRequest;
using qnsim_test::TextAt;

// Keys, record texts and scan start texts travel in the internal code, so expected values for them
// are built with this; error and notice texts are compared through Cwi instead.
std::string Int(const std::string& utf8) {
  std::string out;
  qn::utf8_to_int(utf8, out);
  return out;
}

// The buffer has one byte more than the wide text has characters. Capping the returned count at
// w.size() keeps that spare byte out of the string, so the result compares equal to a text read
// from a packet.
std::string Cwi(const std::string& utf8) {
  std::wstring w = qn::Utf8ToWide(utf8);
  std::string out(w.size() + 1, '\0');
  out.resize(std::min(qn::WideToCwi(out.data(), out.size(), w.c_str()), w.size()));
  return out;
}

// A path that can't be opened gives an empty result instead of an exception, so a missing fixture
// shows up as a failed comparison in the test.
Bytes FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cat_ = Catalogue::Sample();
    ASSERT_TRUE(cat_);
    // The session is attached before Listen, so it is in place by the time a client can connect.
    session_ = std::make_unique<Session>(sim_, cat_);
    ASSERT_TRUE(sim_.Listen());
  }
  // A search by query text; the hit set and count, or nothing on saError.
  std::pair<uint16_t, uint32_t> Search(RawSimClient& c, const std::string& where) {
    auto a = c.Ask(QueryRequest("KERESS hunmarc REKORDOKAT AHOL " + where));
    EXPECT_TRUE(a);
    // Only a missing answer fails the test here. An error answer comes back as set 0 with count 0,
    // which the caller's own checks have to catch.
    if (!a || a->code() != kApThNew) return {0, 0};
    return {Get16(a->payload, 2), Get32(a->payload, 4)};
  }

  // Declared before session_ and so destroyed after it, because the session is built on this
  // server.
  SimServer sim_;
  std::shared_ptr<const Catalogue> cat_;
  std::unique_ptr<Session> session_;
};

TEST_F(SessionTest, FullSessionSequence) {
  RawSimClient c(sim_.port());
  ASSERT_TRUE(c.connected());
  const uint16_t core = 0x0101;

  Bytes fq = Payload(kSrFeatureOp);
  qnsim_test::Put16(fq, 6, 2);
  auto features = c.Ask(fq, core);
  ASSERT_TRUE(features);
  EXPECT_EQ(features->code(), kApFeatureOp);
  EXPECT_EQ(features->address, core);
  EXPECT_EQ(Get16(features->payload, 10), 2);  // FSET and VERS
  // Feature entries begin at byte 14 and hold their size first and their tag 4 bytes in, so byte
  // 18 is the tag of the first entry.
  EXPECT_EQ(Get32(features->payload, 14 + 4), Tag("FSET"));

  // The module in chunks, all carrying the request's packet id, joined to
  // exactly the fixture file.
  Bytes mod = Payload(kSrReadMod, 20);
  std::memcpy(&mod[2], "dbdescs", 7);
  uint16_t id = c.Send(mod, core);
  Bytes joined;
  uint16_t count = 0;
  // The number of chunks is known only from the first one, so a count of 0 lets the loop start. If
  // a chunk never arrives, the assertion on Next ends the test.
  for (uint16_t n = 0; count == 0 || n < count; ++n) {
    auto chunk = c.Next();
    ASSERT_TRUE(chunk);
    ASSERT_EQ(chunk->code(), kApWinModule);
    EXPECT_EQ(chunk->packet_id, id);
    EXPECT_EQ(Get16(chunk->payload, 2), n);
    count = Get16(chunk->payload, 4);
    uint16_t size = Get16(chunk->payload, 6);
    // Each chunk is a 26-byte header followed by as many data bytes as offset 6 states. Offset 8
    // repeats the size of the whole module, not of the chunk.
    ASSERT_EQ(chunk->payload.size(), 26u + size);
    EXPECT_EQ(Get32(chunk->payload, 8), cat_->module().size());
    joined.insert(joined.end(), chunk->payload.begin() + 26, chunk->payload.end());
  }
  // With a single chunk the numbering and joining above would go untested, so the fixture has to
  // be large enough to be split.
  EXPECT_GT(count, 1);
  EXPECT_EQ(joined, FileBytes(QNZ_SOURCE_DIR "/tests/fixtures/dbdesc/qnsample.dxm"));

  auto ok = c.Ask(LoginRequest("z3950>0"), core);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->code(), kApOk);
  for (int i = 0; i < 2; ++i) {
    auto alive = c.Ask(Payload(kSrProgExist), core);
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->code(), kApOk);
  }
  // Both go out with Send because Ask would wait for an answer. The wait in Next then shows that
  // none comes, and gives the session time to count them before the stats are read.
  c.Send(Payload(kSrLogOut), core);
  c.Send(Payload(kSrDelProg), core);
  EXPECT_FALSE(c.Next(200));  // neither is answered
  auto s = session_->stats();
  EXPECT_EQ(s.feature_queries, 1);
  EXPECT_EQ(s.module_requests, std::vector<std::string>{"dbdescs"});
  EXPECT_EQ(s.logins, std::vector<std::string>{"z3950>0"});
  EXPECT_EQ(s.keepalives, 2);
  EXPECT_EQ(s.logouts, 1);
  EXPECT_EQ(s.del_progs, 1);
  EXPECT_FALSE(s.logged_in);
  EXPECT_EQ(s.core_address, core);
}

// FSET is present in each case, and GZIP and VERS add one entry each: kPlain with gzip makes 3,
// kExtended without it makes 2. The flags column is the expected state of bit 0x10 in VERS, or
// empty where there must be no VERS entry.
TEST_F(SessionTest, FeatureListWithAndWithoutVers) {
  struct Case { Session::Vers vers; bool gzip; uint16_t entries; std::optional<uint32_t> flags; };
  const Case cases[] = {
      {Session::Vers::kNone, false, 1, std::nullopt},
      {Session::Vers::kPlain, true, 3, 0u},
      {Session::Vers::kExtended, false, 2, 0x10u},
  };
  for (const auto& tc : cases) {
    Session::Options o;
    o.vers = tc.vers;
    o.gzip_feature = tc.gzip;
    session_->SetOptions(o);
    RawSimClient c(sim_.port());
    Bytes fq = Payload(kSrFeatureOp);
    qnsim_test::Put16(fq, 6, 2);
    auto a = c.Ask(fq);
    ASSERT_TRUE(a);
    const Bytes& p = a->payload;
    ASSERT_EQ(Get16(p, 10), tc.entries);
    // Walk the entries as the client does: by entry size, 0 in the last one.
    std::optional<uint32_t> vers;
    std::set<uint32_t> tags;
    size_t off = 14;
    for (uint16_t i = 0; i < tc.entries; ++i) {
      ASSERT_LE(off + 8, p.size());
      tags.insert(Get32(p, off + 4));
      if (Get32(p, off + 4) == Tag("VERS")) vers = Get32(p, off + 15);
      uint16_t size = Get16(p, off);
      // Size 0 must mark the last entry and no other. An earlier zero would leave off where it is,
      // and the walk would read the same entry again.
      EXPECT_EQ(size == 0, i + 1 == tc.entries);
      off += size;
    }
    EXPECT_TRUE(tags.count(Tag("FSET")));
    EXPECT_EQ(tags.count(Tag("GZIP")) == 1, tc.gzip);
    EXPECT_EQ(vers.has_value(), tc.flags.has_value());
    if (vers && tc.flags) {
      // Only bit 0x10 tells the plain form from the extended one here; the other bits of the value
      // are left open.
      EXPECT_EQ(*vers & 0x10, *tc.flags);
    }
    c.Disconnect();
    // The next case changes the options and connects anew, so the server must first have noticed
    // that this client is gone.
    ASSERT_TRUE(sim_.WaitUntil([&] { return !sim_.connected(); }, 2000));
  }
}

TEST_F(SessionTest, RefusalsAndUnknownRequests) {
  Session::Options o;
  // The option holds the bare user name while the login below sends "vendeg>0", so the refusal has
  // to match on the part before the ">".
  o.refused_users = {"vendeg"};
  session_->SetOptions(o);
  RawSimClient c(sim_.port());
  auto refused = c.Ask(LoginRequest("vendeg>0"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code(), kSaError);
  // In an saError payload the code of the refused request is at offset 2, the error code at 4, the
  // record concerned at 6 and the text at 12. The other tests read it by the same offsets.
  EXPECT_EQ(Get16(refused->payload, 4), kErrNoUser);
  EXPECT_FALSE(session_->stats().logged_in);

  Bytes mod = Payload(kSrReadMod, 20);
  std::memcpy(&mod[2], "masik", 5);
  auto bad_module = c.Ask(mod);
  ASSERT_TRUE(bad_module);
  EXPECT_EQ(Get16(bad_module->payload, 4), kErrBadModuleName);

  auto unknown = c.Ask(Payload(0x0406));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->code(), kSaError);
  EXPECT_EQ(Get16(unknown->payload, 2), 0x0406);
  EXPECT_EQ(Get16(unknown->payload, 4), kErrInvSerReq);

  // A login payload of 16 bytes is too short to hold its fields and must be answered with an
  // error, not dropped.
  auto short_login = c.Ask(Payload(kSrLogIn, 16));
  ASSERT_TRUE(short_login);
  EXPECT_EQ(Get16(short_login->payload, 4), kErrBadPacket);
}

TEST_F(SessionTest, NoticesGoToTheCoreAddress) {
  RawSimClient c(sim_.port());
  EXPECT_FALSE(session_->SendNotice(kErrServerDown, "x"));  // no session request yet
  Bytes fq = Payload(kSrFeatureOp);
  qnsim_test::Put16(fq, 6, 2);
  // This request teaches the session the client's core address. From then on SendNotice succeeds,
  // and its packets carry 0x0123.
  ASSERT_TRUE(c.Ask(fq, 0x0123));
  for (uint16_t code : {kErrDownTime10, kErrServerDown, kErrNewServer, kErrMaxUser,
                        kErrOtherServerStarted}) {
    ASSERT_TRUE(session_->SendNotice(code, "Másik szerver"));
    auto n = c.Next();
    ASSERT_TRUE(n);
    EXPECT_EQ(n->code(), kSaError);
    EXPECT_EQ(n->address, 0x0123);
    EXPECT_EQ(Get16(n->payload, 4), code);
    EXPECT_EQ(TextAt(n->payload, 12), Cwi("Másik szerver"));
  }
}

TEST_F(SessionTest, SearchesHitSetsAndIdxInfo) {
  RawSimClient c(sim_.port());
  auto [nadas, nadas_count] = Search(c, "ALKOTO=\"Nádas\"");
  EXPECT_EQ(nadas, Session::kFirstHitSet);
  EXPECT_EQ(nadas_count, 5u);  // four books and their multi-volume work
  // Three titles match "harry?" and one of them has "fogoly", which leaves 2.
  auto [harry, harry_count] = Search(c, "(CIM=\"harry?\" DE NEM CIM=\"fogoly\")");
  EXPECT_EQ(harry, Session::kFirstHitSet + 1);
  EXPECT_EQ(harry_count, 2u);

  // A search without hits is answered with an error and not with an empty set. Neither it nor the
  // query that fails to compile below uses up a set number, which the last check of this test
  // relies on.
  auto none = c.Ask(QueryRequest("KERESS hunmarc REKORDOKAT AHOL CIM=\"nincsilyen\""));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->code(), kSaError);
  EXPECT_EQ(Get16(none->payload, 4), kErrKeyNotFound);

  auto bad = c.Ask(QueryRequest("KERESS hunmarc REKORDOKAT AHOL NINCS=\"x\""));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->code(), kApQCompileError);
  EXPECT_EQ(Get16(bad->payload, 2), kErrIfName);
  // The position counts from 0: "KERESS hunmarc REKORDOKAT AHOL " is 31 characters long, so 31
  // points at the N of NINCS.
  EXPECT_EQ(Get16(bad->payload, 8), 31);
  EXPECT_FALSE(TextAt(bad->payload, 10).empty());

  // IdxInfo of a hit set gives its count at offset 6, of an index its name.
  Bytes info = Payload(kSrIdxInfo, 4);
  // Hit sets and indexes share one number field, so the same request serves for both and only the
  // number decides which is described.
  qnsim_test::Put16(info, 2, nadas);
  auto i1 = c.Ask(info);
  ASSERT_TRUE(i1);
  EXPECT_EQ(i1->code(), kApIdxInfo);
  EXPECT_EQ(Get32(i1->payload, 6), 5u);
  qnsim_test::Put16(info, 2, kIdxCim);
  auto i2 = c.Ask(info);
  ASSERT_TRUE(i2);
  EXPECT_EQ(TextAt(i2->payload, 10), "CIM");

  // A dropped set is unknown; srThKill has no answer.
  Bytes kill = Payload(kSrThKill, 6);
  qnsim_test::Put16(kill, 2, 1);
  qnsim_test::Put16(kill, 4, nadas);
  // Nothing confirms the kill, so the request that follows on the same connection is what shows it
  // has been carried out.
  c.Send(kill);
  qnsim_test::Put16(info, 2, nadas);
  auto i3 = c.Ask(info);
  ASSERT_TRUE(i3);
  EXPECT_EQ(i3->code(), kSaError);
  EXPECT_EQ(Get16(i3->payload, 4), kErrInvFileNo);
  EXPECT_EQ(session_->hit_sets(), std::vector<uint16_t>{harry});

  // Hit sets end with the connection; numbers are not given out again.
  c.Disconnect();
  ASSERT_TRUE(sim_.WaitUntil([&] { return !sim_.connected(); }, 2000));
  RawSimClient again(sim_.port());
  qnsim_test::Put16(info, 2, harry);
  auto i4 = again.Ask(info);
  ASSERT_TRUE(i4);
  EXPECT_EQ(i4->code(), kSaError);
  // Two sets were made on the first connection, so the third successful search gets kFirstHitSet +
  // 2 although the earlier sets are gone.
  EXPECT_EQ(Search(again, "CIM=\"toldi\"").first, Session::kFirstHitSet + 2);
}

TEST_F(SessionTest, QueriesAreCountedWithOrWithoutTheirTexts) {
  RawSimClient c(sim_.port());
  Search(c, "CIM=\"toldi\"");
  EXPECT_EQ(session_->stats().queries, 1);
  EXPECT_EQ(session_->stats().queries_utf8.size(), 1u);
  Session::Options options;
  // Options can change in the middle of a connection. The counter goes on from 1 to 3 while the
  // list of texts stays at the one query stored earlier.
  options.keep_query_texts = false;
  session_->SetOptions(options);
  Search(c, "CIM=\"toldi\"");
  Search(c, "CIM=\"harry?\"");
  EXPECT_EQ(session_->stats().queries, 3);
  EXPECT_EQ(session_->stats().queries_utf8.size(), 1u);  // the texts kept before
}

// The walk of a chunked list as the client does it: the first chunk from the
// start, each further one asked from the last visited item and read after the
// chunk's Index; visits at most `wanted` items.
struct Walk {
  std::vector<std::string> keys;
  std::vector<uint64_t> drefs;
  int requests = 0;
  // Set when the server's list ran out, and left false when the walk stopped only because it had
  // enough items.
  bool ended = false;
};
Walk WalkList(RawSimClient& c, uint16_t file, size_t wanted, const std::string& start_key = "") {
  Walk w;
  auto a = c.Ask(ExpKeysRequest(file, nullptr, nullptr, start_key));
  ++w.requests;
  // Starting from 0xFFFF, (last + 1) % 65536 is 0, so the first chunk is read from its first item.
  // Later chunks put their Index here: with Index 0 reading starts at position 1, which skips the
  // repeated start item.
  size_t last = 0xFFFF;
  while (a && a->code() == kApExpKeys && w.keys.size() < wanted) {
    const Bytes& p = a->payload;
    uint16_t num = Get16(p, 58);
    EXPECT_LE(num, 32);
    size_t visited_here = 0, last_item = 0;
    for (size_t pos = (last + 1) % 65536; pos < num && w.keys.size() < wanted; ++pos) {
      // The table at byte 71 holds 2-byte offsets of the items, counted from the start of the
      // payload. An item has its record count at 0, its record reference at 4 and its key text at
      // 16.
      size_t item = Get16(p, 71 + 2 * pos);
      qn::Dref d;
      std::memcpy(d.bytes, &p[item + 4], 6);
      w.keys.push_back(TextAt(p, item + 16));
      // Turned into one integer, references can be checked for order and for duplicates with the
      // standard algorithms.
      w.drefs.push_back(DrefOrder(d));
      last_item = item;
      ++visited_here;
    }
    // Bit 2 of the flags marks the end of the list. A chunk with nothing new must stop the walk as
    // well, since last_item would still be 0 and the next request would be built from the header
    // bytes.
    if (visited_here == 0 || (Get16(p, 56) & 2)) {
      w.ended = true;
      break;
    }
    // Leaving here avoids asking for a chunk nobody reads; otherwise the walk of 100 keys would
    // count 5 requests and not 4.
    if (w.keys.size() >= wanted) break;
    Bytes next = ExpKeysRequest(file, &p[last_item + 4], &p[last_item + 10], TextAt(p, last_item + 16));
    auto b = c.Ask(next);
    ++w.requests;
    if (!b) break;
    last = Get16(b->payload, 60);
    a = b;
  }
  return w;
}

TEST_F(SessionTest, KeyWalkOf100ItemsInChunksOf32) {
  RawSimClient c(sim_.port());
  Walk w = WalkList(c, kIdxSzavak, 100);
  ASSERT_EQ(w.keys.size(), 100u);
  EXPECT_EQ(w.requests, 4);  // 32 + 31 + 31 + 6: each further chunk repeats its start item
  EXPECT_FALSE(w.ended);
  // The visited keys are the index's first 100 keys, in order, none twice.
  const auto* idx = cat_->FindIndex(kIdxSzavak);
  auto it = idx->keys.begin();
  for (size_t i = 0; i < 100; ++i, ++it) EXPECT_EQ(w.keys[i], it->first) << i;

  // A hit set walked to its end: the 73 bibliographic records, 32 + 31 + 10
  // items over three requests.
  auto [all, count] = Search(c, "SZAVAK=\"?\"");
  ASSERT_EQ(count, 73u);
  // The limit is far above the 73 records, so only the end of the list can stop this walk.
  Walk hs = WalkList(c, all, 0xFFFF);
  EXPECT_TRUE(hs.ended);
  EXPECT_EQ(hs.requests, 3);
  ASSERT_EQ(hs.drefs.size(), 73u);
  EXPECT_TRUE(std::is_sorted(hs.drefs.begin(), hs.drefs.end()));
  // is_sorted accepts equal neighbours, so the set's size is needed to show that no record came
  // twice where two chunks meet.
  EXPECT_EQ(std::set<uint64_t>(hs.drefs.begin(), hs.drefs.end()).size(), 73u);

  // A scan starts at the first key at or after its start text and counts
  // the records of each key.
  auto scan = c.Ask(ExpKeysRequest(kIdxAlkoto, nullptr, nullptr, Int("Nádas")));
  ASSERT_TRUE(scan);
  size_t first = Get16(scan->payload, 71);
  // The start text has a capital N and the key found has not: the scan ignores letter case. Its
  // count of 5 agrees with the ALKOTO search for the same name.
  EXPECT_EQ(TextAt(scan->payload, first + 16), Int("nádas"));
  EXPECT_EQ(Get32(scan->payload, first), 5u);

  // An unknown list number.
  auto unknown = c.Ask(ExpKeysRequest(1999));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(Get16(unknown->payload, 4), kErrInvFileNo);
}

TEST_F(SessionTest, RecordReadsAndTheLibraryLookup) {
  RawSimClient c(sim_.port());
  auto rec = c.Ask(ReadRequest(qn::Dref::Make(2, kTypeBook)));
  ASSERT_TRUE(rec);
  ASSERT_EQ(rec->code(), kApRecord);
  ASSERT_GE(rec->payload.size(), 30u);
  EXPECT_EQ(rec->payload.size(), 30u + Get16(rec->payload, 4));
  // The record reference takes four bytes from offset 6: the number in the low three, which the
  // mask below selects, and the type in the fourth, at byte 9.
  EXPECT_EQ(rec->payload[9], kTypeBook);
  EXPECT_EQ(Get32(rec->payload, 6) & 0xFFFFFF, 2u);

  // Adding 0x800 asks for the record as readable text, which arrives as kApRecStr with the text at
  // offset 22.
  auto text = c.Ask(ReadRequest(qn::Dref::Make(2, kTypeBook), 511 | 0x800));
  ASSERT_TRUE(text);
  ASSERT_EQ(text->code(), kApRecStr);
  EXPECT_NE(TextAt(text->payload, 22).find(Int("János vitéz")), std::string::npos);

  auto missing = c.Ask(ReadRequest(qn::Dref::Make(999, kTypeBook)));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), kSaError);
  EXPECT_EQ(Get16(missing->payload, 4), kErrInvRecNum);
  EXPECT_EQ(missing->payload[6 + 3], kTypeBook);  // the record concerned

  // The first record of type 40 under index 47, by an empty truncated key.
  auto find = [&](uint8_t type, bool need_th) {
    Bytes b = Payload(kSrFindKeyRec, 62);
    qnsim_test::Put16(b, 4, 511);
    qnsim_test::Put16(b, 6, 4);
    qnsim_test::Put16(b, 8, 0xFFFF);
    b[10] = 1;
    b[11] = need_th;
    qnsim_test::Put16(b, 12, 0xFFFF);
    b[22] = type;
    b[23] = 0xFF;
    qnsim_test::Put16(b, 60, 1);
    b.push_back(47);
    b.push_back(0x80);
    b.push_back(0);  // the empty key
    return c.Ask(b);
  };
  auto lib = find(kTypeLibrary, false);
  ASSERT_TRUE(lib);
  ASSERT_EQ(lib->code(), kApRecord);
  EXPECT_EQ(lib->payload[9], kTypeLibrary);
  auto lib_set = find(kTypeLibrary, true);
  ASSERT_TRUE(lib_set);
  EXPECT_EQ(lib_set->code(), kApThNew);
  EXPECT_EQ(Get32(lib_set->payload, 4), 1u);
  // The same lookup with the book type finds nothing under index 47, which shows that the type in
  // the request really restricts the result.
  auto no_book = find(kTypeBook, false);
  ASSERT_TRUE(no_book);
  EXPECT_EQ(Get16(no_book->payload, 4), kErrKeyNotFound);
}

TEST_F(SessionTest, ScriptedFaults) {
  RawSimClient c(sim_.port());
  Bytes info = Payload(kSrIdxInfo, 4);
  qnsim_test::Put16(info, 2, kIdxCim);

  Session::Fault silence;
  silence.kind = Session::Fault::kSilence;
  // A fault is tied to a request code and waits for the next request of that kind, so it can be
  // scripted well before it is needed.
  session_->ScriptFault(kSrIdxInfo, silence);
  c.Send(info);
  EXPECT_FALSE(c.Next(300));
  auto normal = c.Ask(info);  // a fault is used once
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->code(), kApIdxInfo);

  Session::Fault work;
  work.kind = Session::Fault::kWorkSt;
  work.work_st = 3;
  session_->ScriptFault(kSrIdxInfo, work);
  c.Send(info);
  // The three status packets come ahead of the real answer and don't replace it; the normal
  // kApIdxInfo still follows as the fourth packet.
  for (int i = 0; i < 3; ++i) {
    auto w = c.Next();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->code(), kApWorkSt);
  }
  auto after = c.Next();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->code(), kApIdxInfo);

  Session::Fault error;
  error.kind = Session::Fault::kError;
  error.error = 212;
  error.text_utf8 = "Szerver hiba";
  session_->ScriptFault(kSrReadRec, error);
  // Book 1 exists, so without the fault this read would succeed; the scripted error takes the
  // place of the record. Its text is given in UTF-8 and sent in the CWI code.
  auto e = c.Ask(ReadRequest(qn::Dref::Make(1, kTypeBook)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), kSaError);
  EXPECT_EQ(Get16(e->payload, 4), 212);
  EXPECT_EQ(TextAt(e->payload, 12), Cwi("Szerver hiba"));

  // Malformed answers: the default breaks the answer's counts and sizes.
  Session::Fault bad;
  bad.kind = Session::Fault::kMalformed;
  session_->ScriptFault(kSrGetExpKeys, bad);
  auto keys = c.Ask(ExpKeysRequest(kIdxCim));
  ASSERT_TRUE(keys);
  // The item count claims a larger offset table than the payload can hold. The two checks below do
  // the same with the size of the first feature entry and the data size of a module chunk.
  EXPECT_GT(71u + 2u * Get16(keys->payload, 58), keys->payload.size());
  session_->ScriptFault(kSrFeatureOp, bad);
  Bytes fq = Payload(kSrFeatureOp);
  qnsim_test::Put16(fq, 6, 2);
  auto features = c.Ask(fq);
  ASSERT_TRUE(features);
  EXPECT_GT(14u + Get16(features->payload, 14), features->payload.size());
  session_->ScriptFault(kSrReadMod, bad);
  Bytes mod = Payload(kSrReadMod, 20);
  std::memcpy(&mod[2], "dbdescx", 7);
  auto chunk = c.Ask(mod);
  ASSERT_TRUE(chunk);
  EXPECT_GT(26u + Get16(chunk->payload, 6), chunk->payload.size());
  // The module answer may have more chunks; they are read off here so that they don't stand ahead
  // of the answers to the next requests.
  while (c.Next(200)) {
  }

  // A test's own malformation, given each answer's number.
  Session::Fault last_short;
  last_short.kind = Session::Fault::kMalformed;
  // Cuts the last byte but leaves the length at offset 4 as it was, so the payload ends up one
  // byte shorter than the 30-byte header plus the stated data length.
  last_short.mutate = [](Bytes& p, size_t) { p.resize(p.size() - 1); };
  session_->ScriptFault(kSrReadRec, last_short);
  auto cut = c.Ask(ReadRequest(qn::Dref::Make(1, kTypeBook)));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->payload.size() + 1, 30u + Get16(cut->payload, 4));
}

}  // namespace
}  // namespace qnsim
