// Record reads in one batch against the simulated server over the real
// network core: every request leaves before the first answer is taken and
// the answers may come in any order; a failed read (unknown record, error
// answer, time-out, record type 0, a reference given twice) is null for that
// record alone and leaves nothing behind for the next wait; and an abort or a
// break marker that comes during the batch ends it and still reaches the next
// wait, as it would without the batch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/evcodes.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/queue.h"
#include "cltnet/netcore_test_util.h"
#include "cltnet/pcodes.h"
#include "lab/lab_record.h"
#include "platform/tick.h"
#include "qnsim/catalogue.h"
#include "qnsim/protocol.h"
#include "qnsim/session.h"
#include "stdmod/linerr.h"
#include "stdmod/readbatch.h"
#include "stdmod/s_read.h"
#include "support/sim_session_fixture.h"

namespace qn {
namespace {

using test::PumpUntil;

class ReadBatchSimTest : public test::SimSessionTest {
 protected:
  void SetUp() override {
    test::SimSessionTest::SetUp();
    books_ = catalogue_->OfType(qnsim::kTypeBook);
    ASSERT_GE(books_.size(), 3u);
  }

  // Runs the work on a thread of its own (throw switch as given) while the
  // primary loop delivers the answers and, with a step, the test tick moves
  // on so that reply timers run out. `between` runs on the primary thread
  // between pumps until it returns true.
  void OnThread(bool throw_mode, const std::function<void()>& work, uint32_t step = 0,
                const std::function<bool()>& between = nullptr) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
      try {
        work();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "raised: " << e.what();
      }
      SetThreadSlot(kSlotThrow, 0, 0);
      done = true;
    });
    bool between_done = !between;
    // With a step, the clock stands until the first request has reached the
    // server (or 2 s have passed), as a loaded machine may frame it late.
    const size_t before = server_.packets().size();
    const auto hold_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    bool moving = false;
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      if (!between_done) between_done = between();
      moving = moving || server_.packets().size() > before ||
               std::chrono::steady_clock::now() >= hold_until;
      if (step && moving) tick_.Advance(step);
      test::Pump(5);
    }
    EXPECT_TRUE(done.load());
    t.join();
  }

  size_t ReadsSent() {
    size_t n = 0;
    for (const qnsim::SimPacket& p : server_.packets()) n += p.code() == srReadRec;
    return n;
  }

  static bool Is(const AnswerPtr& record, const Dref& want) {
    if (!record) return false;
    const std::optional<Dref> got = rec_dref(record.get());
    return got && dref_equal(&*got, &want);
  }

  // After a batch: nothing is left on the queue, and an ordinary read still
  // gets its own record.
  void ExpectNextReadClean() {
    EXPECT_EQ(manager_->queue->size(), 0u);
    OnThread(false, [&] {
      AnswerPtr record(ReadRecordPacket(manager_, books_[2], NO_LOCK));
      EXPECT_TRUE(Is(record, books_[2]));
    });
    EXPECT_EQ(manager_->queue->size(), 0u);
  }

  qnsim::DrefList books_;
  port::TestTick tick_{1000};
};

TEST_F(ReadBatchSimTest, AllRequestsLeaveBeforeTheFirstAnswerAndAnswersComeInAnyOrder) {
  // The server answers no read until it holds all three, then answers them
  // last first: reads that waited for their answers one by one would get none.
  std::mutex mu;
  std::vector<qnsim::SimPacket> held;
  server_.SetHandler([&](qnsim::SimServer& server, const qnsim::SimPacket& p) {
    if (p.code() != srReadRec) return qnsim::SimServer::Echo(server, p);
    std::lock_guard lock(mu);
    held.push_back(p);
    if (held.size() < 3) return;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
      Dref d{};
      std::memcpy(d.bytes, it->payload.data() + 4, sizeof d.bytes);
      qnsim::Bytes answer = catalogue_->Find(d)->buffer;
      qnsim::Put16At(answer, 0, qnsim::kApRecord);
      qnsim::Put16At(answer, 2, qnsim::kSrReadRec);
      server.Answer(*it, answer);
    }
  });
  const std::vector<Dref> drefs(books_.begin(), books_.begin() + 3);
  std::vector<AnswerPtr> got;
  OnThread(true, [&] { got = ReadRecordPackets(manager_, drefs, NO_LOCK); });
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Is(got[i], drefs[i])) << i;
  EXPECT_EQ(ReadsSent(), 3u);
  EXPECT_EQ(manager_->queue->size(), 0u);
}

TEST_F(ReadBatchSimTest, AFailedReadIsNullForThatRecordAlone) {
  const Dref absent = Dref::Make(999999, qnsim::kTypeBook);
  Dref type_zero = books_[1];
  type_zero.set_type(0);
  struct Case {
    const char* name;
    std::vector<Dref> drefs;
    std::vector<bool> read;          // a record comes back for the reference
    size_t sent;                     // srReadRec requests the server sees
    qnsim::Session::Fault::Kind fault = qnsim::Session::Fault::kSilence;
    bool scripted = false;           // the first request gets the fault
  };
  const std::vector<Case> cases = {
      {"unknown record", {books_[0], absent, books_[1]}, {true, false, true}, 3},
      {"record type 0 (not sent)", {books_[0], type_zero, books_[1]}, {true, false, true}, 2},
      {"reference given twice", {books_[0], books_[1], books_[0]}, {true, true, false}, 2},
      {"error answer", {books_[0], books_[1]}, {false, true}, 2,
       qnsim::Session::Fault::kError, true},
      {"apWorkSt before the answer", {books_[0], books_[1]}, {true, true}, 2,
       qnsim::Session::Fault::kWorkSt, true},
      {"no answer: time-out", {books_[0], books_[1]}, {false, true}, 2,
       qnsim::Session::Fault::kSilence, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ReadsSent();
    if (c.scripted) {
      qnsim::Session::Fault fault;
      fault.kind = c.fault;
      session_->ScriptFault(srReadRec, fault);
    }
    std::vector<AnswerPtr> got;
    // Throw mode: the batch reports nothing and throws nothing.
    OnThread(true, [&] { got = ReadRecordPackets(manager_, c.drefs, NO_LOCK); },
             c.fault == qnsim::Session::Fault::kSilence && c.scripted ? 500 : 0);
    ASSERT_EQ(got.size(), c.drefs.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i] != nullptr, c.read[i]) << i;
      if (c.read[i]) {
        EXPECT_TRUE(Is(got[i], c.drefs[i])) << i;
      }
    }
    EXPECT_EQ(ReadsSent() - before, c.sent);
    session_->ClearFaults();
    ExpectNextReadClean();
  }
}

TEST_F(ReadBatchSimTest, AnAbortOrBreakDuringTheBatchEndsItAndReachesTheNextWait) {
  for (const bool marker : {false, true}) {
    SCOPED_TRACE(marker ? "break marker" : "cmAbort");
    qnsim::Session::Fault silence;
    silence.kind = qnsim::Session::Fault::kSilence;
    session_->ScriptFault(srReadRec, silence, 3);
    const size_t before = ReadsSent();
    const std::vector<Dref> drefs(books_.begin(), books_.begin() + 3);
    std::vector<AnswerPtr> got;
    bool next_wait_ended = false;
    AnswerPtr after;
    OnThread(
        false,
        [&] {
          got = ReadRecordPackets(manager_, drefs, NO_LOCK);
          // The wait after the batch meets what ended the batch...
          next_wait_ended = ReadRecordPacket(manager_, books_[0], NO_LOCK) == nullptr;
          // ...and the one after that reads as always.
          after.reset(ReadRecordPacket(manager_, books_[1], NO_LOCK));
        },
        0,
        [&] {
          if (ReadsSent() - before < 3) return false;
          if (marker)
            manager_->queue->put(nullptr);
          else
            PutMessage(manager_, cmAbort);
          return true;
        });
    ASSERT_EQ(got.size(), 3u);
    for (const AnswerPtr& r : got) EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(next_wait_ended);
    EXPECT_TRUE(Is(after, books_[1]));
    session_->ClearFaults();
    ExpectNextReadClean();
  }
}

}  // namespace
}  // namespace qn
