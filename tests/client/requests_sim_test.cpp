// The requests against the simulated server over the real network core and
// TCP driver: record reads by reference as buffers and as text, a search by
// query text with the catalogue's hit count, no hit as an empty result, a key
// walk over a hundred items in chunks with skip and wanted counts, index and
// hit-set information of a known and of a dropped hit set, and first-record
// lookups. Each request runs on a thread of its own, as an association's
// does, while the primary loop delivers the answers.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/include/qnclient.h"
#include "client/linmod.h"
#include "client/evcodes.h"
#include "client/manager.h"
#include "client/queue.h"
#include "client/thsearch.h"
#include "cltnet/external.h"
#include "cltnet/netcore_test_util.h"
#include "support/sim_session_fixture.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "lab/lab_record.h"
#include "cltnet/netexc.h"
#include "platform/tick.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"
#include "qnsim/catalogue.h"
#include "qnsim/session.h"
#include "stdmod/linerr.h"
#include "stdmod/s_chgrec.h"
#include "stdmod/s_read.h"
#include "lab/lab_field.h"

namespace qn {
namespace {

using qnsim::Catalogue;
using test::PumpUntil;
using test::Recorder;
using test::TestInitData;

class RequestsSimTest : public test::SimSessionTest {
 protected:
  // Runs the request on a thread of its own with the throw switch as given,
  // while the primary loop delivers the answers.
  void OnRequestThread(bool throw_mode, const std::function<void()>& request) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
      try {
        request();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "request raised: " << e.what();
      }
      SetThreadSlot(kSlotThrow, 0, 0);
      done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 10000));
    t.join();
  }

  const std::string& titles_key() { return catalogue_->FindIndex(qnsim::kIdxCim)->keys.begin()->first; }

  std::string Query(uint16_t index, const std::string& term_internal) {
    // The whole text in the server's internal code, as the gateway sends it.
    return Latin2ToInternal("KERESS hunmarc REKORDOKAT AHOL " + catalogue_->FindIndex(index)->name +
                            "=\"") +
           term_internal + Latin2ToInternal("\"");
  }
  // An index of the catalogue with at least n keys.
  const Catalogue::Index* IndexWithKeys(size_t n) {
    for (uint16_t number : {qnsim::kIdxSzavak, qnsim::kIdxCim, qnsim::kIdxAlkotonev,
                            qnsim::kIdxTema, qnsim::kIdxIsbn})
      if (const Catalogue::Index* idx = catalogue_->FindIndex(number); idx && idx->keys.size() >= n)
        return idx;
    return nullptr;
  }

  // Runs the request while the primary loop delivers and the test tick moves
  // on by step every few milliseconds, so that reply timers run out.
  void OnRequestThreadWithTime(bool throw_mode, uint32_t step,
                               const std::function<void()>& request) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
      request();
      SetThreadSlot(kSlotThrow, 0, 0);
      done = true;
    });
    // The clock stands until the request has reached the server (or 2 s have
    // passed): a loaded machine may frame it late, and its refused timer
    // would then run out before the reply timer the test is about.
    const size_t before = server_.packets().size();
    const auto hold_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool moving = false;
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      moving = moving || server_.packets().size() > before ||
               std::chrono::steady_clock::now() >= hold_until;
      if (moving) tick_.Advance(step);
      test::Pump(5);
    }
    EXPECT_TRUE(done.load());
    t.join();
  }

  port::TestTick tick_{1000};
};

TEST_F(RequestsSimTest, RecordReadsByReference) {
  const qnsim::DrefList books = catalogue_->OfType(qnsim::kTypeBook);
  ASSERT_FALSE(books.empty());
  const Dref book = books.front();
  const qnsim::SimRecord* want = catalogue_->Find(book);
  ASSERT_NE(want, nullptr);

  OnRequestThread(true, [&] {
    CPacketOwner record(ReadRecordPacket(manager_, book, NO_LOCK));
    ASSERT_TRUE(record);
    // The answer code and ReqComm head the buffer; the rest is the record.
    const ByteView got = AnswerView(record.get());
    ASSERT_EQ(got.size(), want->buffer.size());
    EXPECT_EQ(*got.U16(0), apRecord);
    EXPECT_EQ(std::vector<uint8_t>(got.data() + 4, got.data() + got.size()),
              std::vector<uint8_t>(want->buffer.begin() + 4, want->buffer.end()));

    LabHandle h;
    EXPECT_EQ(ReadRecordInto(manager_, book, &h, NO_LOCK), 0);
    EXPECT_EQ(lr_type(&h), qnsim::kTypeBook);
    ASSERT_TRUE(lr_dref(&h));
    const Dref got_dref = *lr_dref(&h);
    EXPECT_TRUE(dref_equal(&got_dref, &book));

    auto text = ReadRecordText(manager_, book, rfNO_NEED);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, want->text_internal);
    EXPECT_EQ(ReadRecordTextStrict(manager_, book, rfNO_NEED), want->text_internal);
  });
}

TEST_F(RequestsSimTest, ReadRequestAsItTravels) {
  const Dref book = catalogue_->OfType(qnsim::kTypeBook).front();
  OnRequestThread(false, [&] {
    CPacketOwner record(ReadRecordPacket(manager_, book, NO_LOCK));
    EXPECT_TRUE(record);
    // A reference without a record type is refused before anything is sent.
    EXPECT_EQ(ReadRecordPacket(manager_, Dref::Make(5, 0), NO_LOCK), nullptr);
  });
  std::vector<qnsim::SimPacket> reads;
  for (const qnsim::SimPacket& p : server_.packets())
    if (p.code() == srReadRec) reads.push_back(p);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].flags & 0xFFF3, 0x1E11 & 0xFFF3);
  EXPECT_EQ(reads[0].address, manager_->address);
  EXPECT_EQ(reads[0].payload, MakeReadRecPayload(book, rfNO_NEED, NO_LOCK));
}

TEST_F(RequestsSimTest, ReadOfAnAbsentRecordFailsByThrowMode) {
  const Dref none = Dref::Make(999999, qnsim::kTypeBook);
  OnRequestThread(false, [&] {
    LabHandle h;
    EXPECT_EQ(ReadRecordInto(manager_, none, &h, NO_LOCK), 1);
    EXPECT_EQ(ReadRecordText(manager_, none, rfNO_NEED), std::nullopt);
  });
  OnRequestThread(true, [&] {
    try {
      ReadRecordPacket(manager_, none, NO_LOCK);
      ADD_FAILURE() << "no exception";
    } catch (const quenrel_exception& e) {
      EXPECT_NE(e.code(), 0);
    }
  });
}

TEST_F(RequestsSimTest, SearchByQueryTextGivesTheCataloguesHitSet) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  ASSERT_NE(titles, nullptr);
  ASSERT_FALSE(titles->keys.empty());
  // Named members, not a structured binding: clang 14 cannot capture bindings in lambdas.
  const auto& first = *titles->keys.begin();
  const auto& key = first.first;
  const auto& refs = first.second;
  OnRequestThread(true, [&] {
    TThResult r;
    Send_Question(r, manager_, Query(qnsim::kIdxCim, key).c_str());
    EXPECT_NE(r.GetThNum(), 0xFFFF);
    EXPECT_EQ(r.ThSize, refs.size());

    // The hit set's own list walks as the catalogue's references, in order.
    std::vector<Dref> listed;
    EXPECT_TRUE(FetchExpRecords(manager_, [&](const ExpKeyItem& it) { listed.push_back(it.dref); },
                                r.GetThNum(), 0, nullptr, nullptr, nullptr, 1, 0, rfNO_NEED));
    ASSERT_EQ(listed.size(), refs.size());
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_TRUE(dref_equal(&listed[i], &refs[i])) << i;

    // IdxInfo of the known hit set gives its count; once dropped, an error.
    CPacketOwner info(IdxInfo(manager_, r.GetThNum()));
    ASSERT_TRUE(info);
    EXPECT_EQ(AnswerView(info.get()).U32(6), refs.size());
    EXPECT_TRUE(ThKill(manager_, r.GetThNum()));
    EXPECT_FALSE(ThKill(manager_, 0xFFFF));
    try {
      IdxInfo(manager_, r.GetThNum());
      ADD_FAILURE() << "no exception for a dropped hit set";
    } catch (const quenrel_exception& e) {
      EXPECT_EQ(e.code(), INV_FILE_NO);
    }
  });
  OnRequestThread(false, [&] {
    TThResult r;
    Send_Question(r, manager_, Query(qnsim::kIdxCim, key).c_str());
    const uint16_t number = r.GetThNum();
    ASSERT_TRUE(ThKill(manager_, number));
    EXPECT_EQ(IdxInfo(manager_, number), nullptr);
    // An index's information names it.
    CPacketOwner index(IdxInfo(manager_, qnsim::kIdxCim));
    ASSERT_TRUE(index);
    EXPECT_EQ(AnswerView(index.get()).U32(6), titles->keys.size());
  });
}

TEST_F(RequestsSimTest, NoHitIsAnEmptyResult) {
  for (bool throw_mode : {true, false}) {
    OnRequestThread(throw_mode, [&] {
      TThResult r(5, 5);
      Send_Question(r, manager_, Query(qnsim::kIdxCim, Latin2ToInternal("zzzqqqxxx")).c_str());
      EXPECT_EQ(r.GetThNum(), 0xFFFF);
      EXPECT_EQ(r.ThSize, 0u);
      uint32_t hits = 7;
      const std::string key = Latin2ToInternal("zzzqqqxxx");
      const uint16_t word = qnsim::kIdxCim;
      EXPECT_EQ(SearchTermsAnd(manager_, 1, &word, &key, qnsim::kTypeBook, rfNO_NEED, &hits), 0);
      EXPECT_EQ(hits, 0u);
      EXPECT_EQ(FindFirstRecord(manager_, qnsim::kIdxCim, key.c_str(), qnsim::kTypeBook, 0),
                nullptr);
    });
  }
}

TEST_F(RequestsSimTest, KeyWalkOverAHundredItemsInChunks) {
  const Catalogue::Index* idx = IndexWithKeys(100);
  ASSERT_NE(idx, nullptr) << "no index with 100 keys in the sample catalogue";
  std::vector<std::string> all;
  for (const auto& [key, refs] : idx->keys) all.push_back(key);

  struct Case {
    uint32_t skip, wanted;
    bool ended;
    size_t first, last;
    int requests;
  };
  const Case cases[] = {
      {0, 100, false, 0, 100, 4},  // 32 + 31 + 31 + 6, asked again from each last item
      {0, 40, false, 0, 40, 2},    // 32, then 8 after the second chunk's Index
      {10, 20, false, 10, 20, 1},  // skipped items count towards wanted
      {32, 0, true, 0, 0, 1},      // skip the whole first chunk: nothing visited, done
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skip << " wanted " << c.wanted);
    const int before = session_->stats().expkeys_requests;
    std::vector<std::string> visited;
    bool ended = false;
    OnRequestThread(true, [&] {
      ended = ScanExpKeys(manager_, [&](const ExpKeyItem& it) { visited.emplace_back(it.key); },
                          idx->number, c.wanted, nullptr, nullptr, nullptr, 1, c.skip, rfNO_NEED);
    });
    EXPECT_EQ(ended, c.ended || (c.wanted == 0 && all.size() <= 32));
    EXPECT_EQ(visited, std::vector<std::string>(all.begin() + c.first, all.begin() + c.last));
    EXPECT_EQ(session_->stats().expkeys_requests - before, c.requests);
  }
  // The whole list, to its end.
  std::vector<std::string> visited;
  OnRequestThread(false, [&] {
    EXPECT_TRUE(ScanExpKeys(manager_, [&](const ExpKeyItem& it) { visited.emplace_back(it.key); },
                            idx->number, 0, nullptr, nullptr, nullptr, 1, 0, rfNO_NEED));
  });
  EXPECT_EQ(visited, all);
}

TEST_F(RequestsSimTest, FirstRecordLookups) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  // Named members, not a structured binding: clang 14 cannot capture bindings in lambdas.
  const auto& first = *titles->keys.begin();
  const auto& key = first.first;
  const auto& refs = first.second;
  OnRequestThread(true, [&] {
    uint8_t* rec = FindFirstRecord(manager_, qnsim::kIdxCim, key.c_str(), qnsim::kTypeBook, 0);
    ASSERT_NE(rec, nullptr);
    const Dref found = *rec_dref(rec);
    // The first book of the key (the key may name other records first).
    const auto book = std::find_if(refs.begin(), refs.end(),
                                   [](const Dref& d) { return d.type() == qnsim::kTypeBook; });
    ASSERT_NE(book, refs.end());
    EXPECT_TRUE(dref_equal(&found, &*book));
    rec_free(rec);
    // The library record by the library index with an empty key.
    uint8_t* lib = FindFirstRecord(manager_, qnsim::kIdxKvt | 0x8000, "", qnsim::kTypeLibrary, 0);
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(rec_type(lib), qnsim::kTypeLibrary);
    rec_free(lib);
    // A long key goes out cut to its first 128 bytes.
    EXPECT_EQ(FindFirstRecord(manager_, qnsim::kIdxCim, std::string(200, 'x').c_str(),
                              qnsim::kTypeBook, 0),
              nullptr);
  });
  const qnsim::SimPacket last = server_.packets().back();
  ASSERT_EQ(last.code(), srFindKeyRec);
  ASSERT_EQ(last.payload.size(), 62u + 2 + 129);
  EXPECT_EQ(last.payload[10], 1);  // one term
  EXPECT_EQ(last.payload[11], 0);  // NeedTh 0: the record itself is the answer
  EXPECT_EQ(std::string(last.payload.begin() + 64, last.payload.end() - 1), std::string(128, 'x'));
  EXPECT_EQ(last.payload.back(), 0);
}

TEST_F(RequestsSimTest, ServerFaultsOnAQuestion) {
  const std::string& key = titles_key();
  struct Case {
    const char* name;
    qnsim::Session::Fault fault;
    int code;       // of the exception in throw mode; 0: the search succeeds
  };
  qnsim::Session::Fault work;
  work.kind = qnsim::Session::Fault::kWorkSt;
  work.work_st = 3;
  qnsim::Session::Fault error;
  error.kind = qnsim::Session::Fault::kError;
  error.error = 212;
  qnsim::Session::Fault bad;
  bad.kind = qnsim::Session::Fault::kMalformed;
  bad.mutate = [](qnsim::Bytes& payload, size_t) { payload = {0x02, 0x82}; };  // apOk
  const Case cases[] = {{"work in progress", work, 0},
                        {"server error", error, 212},
                        {"unexpected answer", bad, errBadPacket}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool throw_mode : {false, true}) {
      session_->ScriptFault(srQCompile, c.fault);
      int code = -1;
      TThResult r;
      OnRequestThread(false, [&] {
        SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
        try {
          Send_Question(r, manager_, Query(qnsim::kIdxCim, key).c_str());
          code = 0;
        } catch (const quenrel_exception& e) {
          code = e.code();
        }
      });
      if (c.code == 0) {
        EXPECT_EQ(code, 0);
        EXPECT_NE(r.GetThNum(), 0xFFFF);
      } else {
        EXPECT_EQ(code, throw_mode ? c.code : 0);
        EXPECT_EQ(r.GetThNum(), 0xFFFF);
        EXPECT_EQ(r.ThSize, 0u);
      }
    }
  }
}

TEST_F(RequestsSimTest, SilentServerEndsTheWaitByItsTimeOut) {
  const Dref book = catalogue_->OfType(qnsim::kTypeBook).front();
  qnsim::Session::Fault silence;
  silence.kind = qnsim::Session::Fault::kSilence;
  session_->ScriptFault(srReadRec, silence, 2);
  int code = 0;
  OnRequestThreadWithTime(true, 500, [&] {
    try {
      ReadRecordPacket(manager_, book, NO_LOCK);
    } catch (const network_exception& e) {
      code = e.code();
    }
  });
  EXPECT_EQ(code, kNetErrSendFailed);
  uint8_t* got = reinterpret_cast<uint8_t*>(1);
  OnRequestThreadWithTime(false, 500, [&] { got = ReadRecordPacket(manager_, book, NO_LOCK); });
  EXPECT_EQ(got, nullptr);

  // A question's time-out: an empty result, or in throw mode error 217 naming cmTimeOut.
  session_->ScriptFault(srQCompile, silence, 2);
  for (bool throw_mode : {false, true}) {
    TThResult r(5, 5);
    int question_code = 0, value = 0;
    OnRequestThreadWithTime(throw_mode, 500, [&] {
      try {
        Send_Question(r, manager_, Query(qnsim::kIdxCim, titles_key()).c_str());
      } catch (const quenrel_exception& e) {
        question_code = e.code();
        value = e.value();
      }
    });
    EXPECT_EQ(r.GetThNum(), 0xFFFF);
    EXPECT_EQ(question_code, throw_mode ? errUnwanted : 0);
    EXPECT_EQ(value, throw_mode ? cmTimeOut : 0);
  }
}

TEST_F(RequestsSimTest, LateAnswerOfAnEarlierRequestIsDropped) {
  const qnsim::DrefList books = catalogue_->OfType(qnsim::kTypeBook);
  ASSERT_GE(books.size(), 2u);
  qnsim::Session::Fault silence;
  silence.kind = qnsim::Session::Fault::kSilence;
  session_->ScriptFault(srReadRec, silence);
  // The first read gets no answer in time and is given up.
  OnRequestThreadWithTime(false, 500, [&] {
    EXPECT_EQ(ReadRecordPacket(manager_, books[0], NO_LOCK), nullptr);
  });
  // Now the answer to it arrives, and waits on the manager's queue...
  const std::vector<qnsim::SimPacket> sent = server_.packets();
  ASSERT_FALSE(sent.empty());
  const qnsim::SimPacket first = sent.back();
  ASSERT_EQ(first.code(), srReadRec);
  ASSERT_TRUE(server_.Answer(first, catalogue_->Find(books[0])->buffer));
  ASSERT_TRUE(PumpUntil([&] { return manager_->queue->size() == 1; }));
  // ...but the next read takes its own answer, not that one.
  OnRequestThread(true, [&] {
    CPacketOwner record(ReadRecordPacket(manager_, books[1], NO_LOCK));
    ASSERT_TRUE(record);
    const Dref got = *rec_dref(record.get());
    EXPECT_TRUE(dref_equal(&got, &books[1]));
  });
  EXPECT_EQ(manager_->queue->size(), 0u);
}

TEST_F(RequestsSimTest, TermAndKeySearches) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  auto it = titles->keys.begin();
  const std::string& key1 = it->first;
  // The searches ask for books; the keys may also name other records.
  auto books = [](const qnsim::DrefList& refs) {
    qnsim::DrefList out;
    for (const Dref& d : refs)
      if (d.type() == qnsim::kTypeBook) out.push_back(d);
    return out;
  };
  const qnsim::DrefList refs1 = books(it->second);
  ++it;
  const std::string& key2 = it->first;
  const qnsim::DrefList refs2 = books(it->second);
  const Dref book = catalogue_->OfType(qnsim::kTypeBook).front();
  OnRequestThread(true, [&] {
    const uint16_t words[] = {qnsim::kIdxCim, qnsim::kIdxCim};
    const std::string texts[] = {key1, key2};
    uint32_t hits = 0;
    EXPECT_NE(SearchTermsAnd(manager_, 1, words, texts, qnsim::kTypeBook, rfNO_NEED, &hits), 0);
    EXPECT_EQ(hits, refs1.size());
    EXPECT_NE(SearchTermsOr(manager_, 2, words, texts, qnsim::kTypeBook, rfNO_NEED, &hits), 0);
    EXPECT_EQ(hits, qnsim::Union(refs1, refs2).size());
    const uint16_t found = SearchTermsAnd(manager_, 2, words, texts, qnsim::kTypeBook, rfNO_NEED,
                                          &hits);
    EXPECT_EQ(hits, qnsim::Intersect(refs1, refs2).size());
    if (hits == 0) {
      EXPECT_EQ(found, 0);
    }

    // A key search by reference on the DREF index, and the first record by it.
    const uint16_t dref_word = qnsim::kIdxDref;
    const Dref* keys[] = {&book};
    EXPECT_NE(FindKeyRecsOr(manager_, 1, &dref_word, keys, qnsim::kTypeBook, rfNO_NEED, &hits), 0);
    EXPECT_EQ(hits, 1u);
    uint8_t* rec = FindFirstRecordByDref(manager_, qnsim::kIdxDref, book, qnsim::kTypeBook, 0);
    ASSERT_NE(rec, nullptr);
    const Dref got = *rec_dref(rec);
    EXPECT_TRUE(dref_equal(&got, &book));
    rec_free(rec);
  });
}

std::vector<qnsim::SimPacket> SentPackets(qnsim::SimServer& server, uint16_t code) {
  std::vector<qnsim::SimPacket> out;
  for (const qnsim::SimPacket& p : server.packets())
    if (p.code() == code) out.push_back(p);
  return out;
}

TEST_F(RequestsSimTest, CompiledAndExplainedQueries) {
  // The simulated server does not compile; its answers are turned into apQCode.
  const auto qcode = [](const char* text) {
    qnsim::Session::Fault f;
    f.kind = qnsim::Session::Fault::kMalformed;
    f.mutate = [text](qnsim::Bytes& payload, size_t) {
      payload = {0x11, 0x81, 0, 0, 0, 0};
      payload.insert(payload.end(), text, text + std::strlen(text) + 1);
    };
    return f;
  };
  session_->ScriptFault(srQCompile, qcode("lefordítva"));
  session_->ScriptFault(srQRun, qcode("magyarazat"));
  const std::string binary("\x01\x02\x00\x04", 4);
  std::string explained;
  OnRequestThread(true, [&] {
    CPacketOwner code(Send_Request(manager_, Query(qnsim::kIdxCim, titles_key()).c_str(), 0x4001));
    ASSERT_TRUE(code);
    EXPECT_EQ(AnswerView(code.get()).CStr(6), std::string_view("lefordítva"));
    const char* sets[] = {"H1"};
    Man_ExplainQuestion(explained, manager_, binary, 0, nullptr, 1, sets);
  });
  EXPECT_EQ(explained, "magyarazat");
  const auto compiled = SentPackets(server_, srQCompile);
  ASSERT_EQ(compiled.size(), 1u);
  EXPECT_EQ(LoadU16(compiled[0].payload.data() + 2), 0x4000);  // the high byte, mode compile
  const auto run = SentPackets(server_, srQRun);
  ASSERT_EQ(run.size(), 1u);
  const qnsim::Bytes& q = run[0].payload;
  EXPECT_EQ(LoadU16(q.data() + 2), QRUN_EXPLAIN | QRUN_HAS_SET_LOOKUP);
  EXPECT_EQ(LoadU16(q.data() + 4), 4);
  EXPECT_EQ(std::string(q.begin() + 6, q.begin() + 10), binary);
  EXPECT_EQ(std::vector<uint8_t>(q.begin() + 10, q.begin() + 17),
            (std::vector<uint8_t>{7, 0, 1, 0, 'H', '1', 0}));
}

// A book record of the sample descriptor with the reference, a note and,
// when asked, an occurrence of field 9 that starts with the given bytes.
LabHandle Book(const Dref& dref, std::vector<uint8_t> field9 = {}) {
  LabHandle h;
  EXPECT_EQ(lr_new_empty(&h, qnsim::kTypeBook), 1);
  EXPECT_EQ(lm_cstr(&h, 8, "megjegyzes"), 1);
  if (!field9.empty()) {
    Dref link = Dref::Make(0, qnsim::kTypeBook, 1);
    std::copy(field9.begin(), field9.end(), link.bytes);
    EXPECT_EQ(lm_drefr(&h, 9, 0, &link), 1);
  }
  rec_set_dref(h.buffer, dref);
  return h;
}


TEST_F(RequestsSimTest, RecordChangesAsTheyReachTheServer) {
  const Dref stored = Dref::Make(5, qnsim::kTypeBook, 1);
  LabHandle book = Book(stored);
  LabHandle fresh = Book(Dref::Make(Dref::kNoNumber, qnsim::kTypeBook, 0));
  LabHandle automatic = Book(Dref::Make(Dref::kNoNumber, qnsim::kTypeBook, 0), {0x1E, 0x1E});
  LabHandle single = Book(Dref::Make(Dref::kNoNumber, qnsim::kTypeBook, 0), {0x1E, 0x00});
  LabHandle unstored = Book(Dref::Make(5, qnsim::kTypeBook, 0xFFFF));
  EXPECT_TRUE(HasAutoFields(automatic.buffer));
  EXPECT_FALSE(HasAutoFields(single.buffer));

  // The simulated server stores nothing: it answers every change with an error,
  // which outside throw mode makes the wrappers give 0.
  OnRequestThread(false, [&] {
    EXPECT_EQ(WriteRecord(manager_, unstored.buffer, 0), 0);  // nothing sent
    EXPECT_EQ(WriteRecord(manager_, book.buffer, 2), 0);
    EXPECT_EQ(WriteRecord(manager_, fresh.buffer, 0), 0);       // goes out as a new record
    EXPECT_EQ(NewRecord(manager_, automatic.buffer, 0), 0);
    EXPECT_EQ(NewRecord(manager_, single.buffer, 0), 0);
    EXPECT_EQ(DeleteRecord(manager_, stored, 1), 0);
    EXPECT_EQ(UnlockRecord(manager_, stored, WRITE_LOCK), 0);
  });
  const auto changes = SentPackets(server_, srChangeRec);
  ASSERT_EQ(changes.size(), 1u);
  const ByteView rec = rec_view(static_cast<const uint8_t*>(book.buffer));
  const size_t size = kLabHeaderSize + rec_curr_size(book.buffer);
  ASSERT_EQ(changes[0].payload.size(), size);
  EXPECT_EQ(LoadU16(changes[0].payload.data() + kLabLockReqOff), 2);
  EXPECT_EQ(std::vector<uint8_t>(changes[0].payload.begin() + 16, changes[0].payload.end()),
            std::vector<uint8_t>(rec.data() + 16, rec.data() + size));
  EXPECT_EQ(SentPackets(server_, srWriteRec).size(), 2u);   // the fresh one and the single 0x1E
  EXPECT_EQ(SentPackets(server_, srWriteAuto2).size(), 1u);
  ASSERT_EQ(SentPackets(server_, srDelRec).size(), 1u);
  // Small payloads travel raised to the packet's 16 bytes, zero-filled.
  const auto padded = [](std::vector<uint8_t> v) {
    v.resize(16, 0);
    return v;
  };
  EXPECT_EQ(SentPackets(server_, srDelRec)[0].payload, padded(MakeDelRecPayload(stored, 1)));
  ASSERT_EQ(SentPackets(server_, srChgLocks).size(), 1u);
  EXPECT_EQ(SentPackets(server_, srChgLocks)[0].payload, padded(MakeChgLocksPayload(stored, WRITE_LOCK)));

  // In throw mode the server's error surfaces as the exception.
  OnRequestThread(false, [&] {
    SetThreadSlot(kSlotThrow, 1, 0);
    try {
      DeleteRecord(manager_, stored, 0);
      ADD_FAILURE() << "no exception";
    } catch (const quenrel_exception& e) {
      EXPECT_EQ(e.code(), errInvSerReq);
    }
    SetThreadSlot(kSlotThrow, 0, 0);
  });
}

TEST_F(RequestsSimTest, MalformedRecordIsNeverSent) {
  LabHandle book = Book(Dref::Make(5, qnsim::kTypeBook, 1));
  PacketView(book.buffer).PutU8(kLabHeaderSize + kLabFldNumOff, 200);  // a field count it lacks
  OnRequestThread(false, [&] {
    EXPECT_EQ(s_chgrec(manager_->address, book.buffer, 0, 0), 0);
    SetThreadSlot(kSlotThrow, 1, 0);
    try {
      s_chgrec(manager_->address, book.buffer, 0, 0);
      ADD_FAILURE() << "no exception";
    } catch (const quenrel_exception& e) {
      EXPECT_EQ(e.code(), errOther);
      EXPECT_EQ(e.value(), errBadRecord);
    }
    SetThreadSlot(kSlotThrow, 0, 0);
  });
  EXPECT_TRUE(SentPackets(server_, srChangeRec).empty());
}

}  // namespace
}  // namespace qn
