// The export's program facade against the simulated server over the real
// network core: record reads (also into a reused handle), key lookups that
// ignore letter case, the key walk across chunks, hit sets by keys with their
// size and drop, the library identity from the library record, the progress
// text and the ownership of the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/context.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/thsearch.h"
#include "cltnet/external.h"
#include "cltnet/netcore_test_util.h"
#include "support/association_thread.h"
#include "support/sim_session_fixture.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "hunmarc/clientfill.h"
#include "hunmarc/hmprog.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "platform/tick.h"
#include "prog/dbcontext.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue.h"
#include "qnsim/session.h"

namespace qn {
namespace {

using qnsim::Catalogue;
using test::Recorder;
using test::TestInitData;

class HmProgSimTest : public test::SimSessionTest {
 protected:
  // Runs the work on a thread of its own with the given database context, as
  // an association does, while the primary loop delivers the answers.
  void OnThread(const std::function<void()>& work, DbContext* context = nullptr,
                bool throw_mode = false) {
    test::RunOnAssociationThread(work, context ? context : &empty_context_, throw_mode, 10000);
  }

  const Catalogue::Index* IndexWithKeys(size_t n) {
    for (uint16_t number : {qnsim::kIdxSzavak, qnsim::kIdxCim, qnsim::kIdxAlkotonev,
                            qnsim::kIdxTema, qnsim::kIdxIsbn})
      if (const Catalogue::Index* idx = catalogue_->FindIndex(number); idx && idx->keys.size() >= n)
        return idx;
    return nullptr;
  }

  size_t Sent(uint16_t code) {
    size_t n = 0;
    for (const qnsim::SimPacket& p : server_.packets()) n += p.code() == code;
    return n;
  }

  DbContext empty_context_;
};

TEST_F(HmProgSimTest, ReadsRecordsAndTheFillerReusesItsHandle) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  const Dref book = catalogue_->OfType(qnsim::kTypeBook).front();
  const Dref other = std::next(titles->keys.begin())->second.front();
  ASSERT_FALSE(dref_equal(&book, &other));
  const Dref absent = Dref::Make(999999, qnsim::kTypeBook);
  OnThread([&] {
    CHmProg prog(manager_);
    LabHandle h;
    ASSERT_EQ(prog.ReadRecord(&h, &book), 0);
    EXPECT_EQ(DrefText(lr_dref(&h).value_or(Dref{})), DrefText(book));
    LabHandle none;
    EXPECT_EQ(prog.ReadRecord(&none, &absent), 1);
    EXPECT_EQ(none.buffer, nullptr);

    // The filler releases the handle's record before each read.
    CClientFillHun filler(manager_);
    LabHandle reused;
    for (const Dref& d : {book, other, book}) {
      ASSERT_EQ(filler.ReadRecord(&reused, &d), 0);
      EXPECT_EQ(DrefText(lr_dref(&reused).value_or(Dref{})), DrefText(d));
    }
    EXPECT_EQ(filler.ReadRecord(&reused, &absent), 1);
    EXPECT_EQ(reused.buffer, nullptr);
  });
}

TEST_F(HmProgSimTest, FindKeyIgnoresLetterCase) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  // A title with a letter in it.
  auto first = titles->keys.begin();
  while (first != titles->keys.end() &&
         InternalToLatin2(first->first).find_first_of("abcdefghijklmnopqrstuvwxyz") ==
             std::string::npos)
    ++first;
  ASSERT_NE(first, titles->keys.end());
  const std::string key = first->first;
  const Dref expected = first->second.front();
  // The same key with the case of its ASCII letters turned round.
  std::string latin2 = InternalToLatin2(key);
  for (char& c : latin2)
    c = std::isupper(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c))
                                                    : static_cast<char>(std::toupper(c));
  const std::string other_case = Latin2ToInternal(latin2);
  ASSERT_NE(other_case, key);
  OnThread([&] {
    CHmProg prog(manager_);
    for (const std::string& k : {key, other_case}) {
      Dref found = Dref::Make(1, 1);
      EXPECT_EQ(prog.FindKey(qnsim::kIdxCim, &found, k.c_str()), 0);
      EXPECT_TRUE(dref_equal(&found, &expected));
    }
    Dref found = Dref::Make(1, 1);
    EXPECT_EQ(prog.FindKey(qnsim::kIdxCim, &found, Latin2ToInternal("zzzz nincs ilyen").c_str()),
              kProgKeyNotFound);
    EXPECT_EQ(DrefText(found), DrefText(Dref{}));
  });
}

TEST_F(HmProgSimTest, KeyWalkCrossesChunksToTheEndOfTheList) {
  const Catalogue::Index* idx = IndexWithKeys(70);
  ASSERT_NE(idx, nullptr);
  std::vector<std::string> all;
  std::vector<Dref> refs;
  // The server lists a key once for every record it names.
  for (const auto& [key, list] : idx->keys)
    for (const Dref& d : list) {
      all.push_back(key);
      refs.push_back(d);
    }
  OnThread([&] {
    CHmProg prog(manager_);
    char buffer[kProgKeyTextSize + 1] = {};
    Dref pos{};
    EXPECT_EQ(prog.NextKey(0, &pos, buffer, 0, 0), nullptr);  // no walk begun

    const char* first = prog.FirstKey(idx->number, &pos, nullptr);
    ASSERT_NE(first, nullptr);
    std::vector<std::string> walked{first};
    std::vector<Dref> positions{pos};
    while (char* text = prog.NextKey(0, &pos, buffer, 0, 0)) {
      walked.emplace_back(text);
      positions.push_back(pos);
      ASSERT_LE(walked.size(), all.size());
    }
    EXPECT_EQ(walked, all);
    ASSERT_EQ(positions.size(), refs.size());
    for (size_t i = 0; i < refs.size(); ++i) EXPECT_TRUE(dref_equal(&positions[i], &refs[i])) << i;
    EXPECT_EQ(prog.NextKey(0, &pos, buffer, 0, 0), nullptr);  // the walk has ended

    // A new walk from a start key begins there.
    const std::string start = std::next(idx->keys.begin(), 40)->first;
    const size_t at = std::find(all.begin(), all.end(), start) - all.begin();
    pos = Dref{};
    const char* again = prog.FirstKey(idx->number, &pos, start.c_str());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(std::string(again), start);
    EXPECT_TRUE(dref_equal(&pos, &refs[at]));
    ASSERT_NE(prog.NextKey(0, &pos, buffer, 0, 0), nullptr);
    EXPECT_EQ(std::string(buffer), all[at + 1]);
  });
}

TEST_F(HmProgSimTest, HitSetsByKeysWithTheirSizeAndDrop) {
  const Catalogue::Index* titles = catalogue_->FindIndex(qnsim::kIdxCim);
  const size_t index_keys = titles->keys.size();
  const Dref book = catalogue_->OfType(qnsim::kTypeBook).front();
  OnThread([&] {
    CHmProg prog(manager_);
    EXPECT_EQ(prog.HitSetSize(static_cast<int16_t>(qnsim::kIdxCim)),
              static_cast<int>(index_keys));
    EXPECT_EQ(prog.HitSetSize(999), -1);  // the server knows no such index or set

    // The book by the reference index: a hit set of one record.
    const int16_t indexes[] = {static_cast<int16_t>(qnsim::kIdxDref)};
    const Dref* drefs[] = {&book};
    const int16_t type = qnsim::kTypeBook;
    const int number = prog.SearchByKeys(1, indexes, drefs, 0, &type);
    ASSERT_GT(number, 0);
    EXPECT_EQ(prog.HitSetSize(static_cast<int16_t>(number)), 1);
    // The drop travels without an answer, ahead of the next question.
    EXPECT_TRUE(prog.DropHitSet(static_cast<int16_t>(number)));
    if (!catalogue_->FindIndex(static_cast<uint16_t>(number))) {
      EXPECT_EQ(prog.HitSetSize(static_cast<int16_t>(number)), -1);
    }
    EXPECT_FALSE(prog.DropHitSet(-1));  // 0xFFFF names no hit set: nothing is sent
  });
}

TEST_F(HmProgSimTest, ChangesAndHitSetLivesReportTheirFailures) {
  // The simulated server stores nothing and keeps no hit set alive: every
  // such request is answered with an error.
  const Dref book = catalogue_->FindIndex(qnsim::kIdxCim)->keys.begin()->second.front();
  OnThread([&] {
    CHmProg prog(manager_);
    LabHandle stored;
    ASSERT_EQ(prog.ReadRecord(&stored, &book), 0);
    LabHandle fresh;
    ASSERT_EQ(lr_attach(&fresh, rec_copy(stored.buffer)), 1);
    rec_set_dref(fresh.buffer, Dref::Make(Dref::kNoNumber, qnsim::kTypeBook, 0));

    EXPECT_EQ(prog.ChangeRecord(&fresh), kProgStoreFailed);  // a new record: stored, not changed
    EXPECT_EQ(prog.StoreNewRecord(&fresh), kProgStoreFailed);
    EXPECT_EQ(prog.ChangeRecord(&stored), kProgChangeFailed);  // the lock is not given up
    EXPECT_EQ(prog.RemoveRecord(&stored, 1), 0);
    EXPECT_EQ(prog.NewHitSet(0x11FF, 0, 0), 0);
    EXPECT_EQ(prog.KeepHitSet(3, 0), kProgNoMem);
  });
  EXPECT_EQ(Sent(srWriteRec), 2u);
  EXPECT_EQ(Sent(srChgLocks), 1u);
  EXPECT_EQ(Sent(srChangeRec), 0u);  // never sent without the lock change
  EXPECT_EQ(Sent(srDelRec), 1u);
  // In throw mode the error answer raises, and the facade turns it into its code.
  OnThread(
      [&] {
        CHmProg prog(manager_);
        EXPECT_EQ(prog.KeepHitSet(3, 0), kProgBadPacket);
        EXPECT_EQ(prog.HitSetSize(999), -1);
      },
      nullptr, true);
  EXPECT_EQ(Sent(srThLifeEx), 2u);
}

TEST_F(HmProgSimTest, IdentityFromTheLibraryRecord) {
  DbContext context;
  OnThread([&] {
    uint8_t* lib = FindFirstRecord(manager_, qnsim::kIdxKvt | 0x8000, "", qnsim::kTypeLibrary, 0);
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(lr_attach(&context.library, lib), 1);
  });
  ASSERT_NE(context.library.buffer, nullptr);
  context.library_loaded = true;
  const Dref library = *lr_dref(&context.library);
  OnThread(
      [&] {
        CHmProg prog(manager_);
        EXPECT_EQ(prog.LibraryId(), "PVK");
        EXPECT_EQ(prog.LibraryId2(), "PVK");
        EXPECT_EQ(prog.LibraryRef(), CDref(library));
        EXPECT_TRUE(prog.GlobalDataRef().IsNull());
        EXPECT_EQ(prog.GetConnection(), manager_);
      },
      &context);
  // The library record has no global-data field: the reference stays null,
  // and no engine asks the server for a record it would only throw away.
  ASSERT_EQ(lg_ptr(&context.library, 18), nullptr);  // field 18: the global-data reference
  const size_t before = Sent(srFindKeyRec);
  OnThread(
      [&] {
        for (int i = 0; i < 3; ++i) {
          CHmProg prog(manager_);
          EXPECT_TRUE(prog.GlobalDataRef().IsNull());
        }
      },
      &context);
  EXPECT_EQ(Sent(srFindKeyRec), before);
  // The holder without a library record in the context asks the server
  // once per process, then keeps what it got.
  CLibraryIdentity::Instance().Reset();
  const size_t lookups = Sent(srFindKeyRec);
  for (int round = 0; round < 2; ++round) {
    OnThread([&] {
      std::string t1, t2;
      CLibraryIdentity::Instance().Update(&empty_context_, manager_, t1, t2);
      EXPECT_EQ(t1, "PVK");
      EXPECT_EQ(t2, "PVK");
    });
  }
  EXPECT_EQ(Sent(srFindKeyRec), lookups + 1);
  CLibraryIdentity::Instance().Reset();

  // Without a library record: no identity, null references.
  OnThread([&] {
    CHmProg prog(manager_);
    EXPECT_EQ(prog.LibraryId(), "");
    EXPECT_EQ(prog.LibraryId2(), "");
    EXPECT_TRUE(prog.LibraryRef().IsNull());
    EXPECT_TRUE(prog.GlobalDataRef().IsNull());
  });
}

}  // namespace
}  // namespace qn
