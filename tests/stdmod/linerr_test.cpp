// Waiting for answers on a manager's queue with hand-made answer events: the
// results of WaitAnswerEx, the line errors of WaitAnswer in and out of throw
// mode, late answers of older requests dropped, a wait in flight ended by the
// loss of the connection, and taking payloads out of answer events.
#include "stdmod/linerr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/event_test_util.h"
#include "client/evcodes.h"
#include "client/events.h"
#include "client/linmod.h"
#include "client/manager.h"
#include "client/objects.h"
#include "client/queue.h"
#include "cltnet/netexc.h"
#include "cltnet/packet.h"
#include "cltnet/pcodes.h"
#include "qncore/bytes.h"
#include "qncore/codeset.h"
#include "qncore/exception.h"

namespace qn {
namespace {

using test::LogCapture;

// The expected text "id:0x000a addr:0x0105" further down is made from kId and kAddr, so a change
// here must be carried over there.
constexpr uint16_t kId = 10;     // the awaited request
constexpr uint16_t kOldId = 8;   // an earlier request of the same manager
constexpr uint16_t kAddr = 0x0105;

// What goes on the manager's queue.
struct Ev {
  uint16_t command;
  uint16_t code = 0;        // answer code (cmServiced / cmRefused)
  uint16_t id = kId;
  std::vector<uint8_t> rest = {};  // payload after the code
};

// Builds what follows the answer code in a server error: a request code, the error number, six
// zero bytes and the text. With the answer code in front, the error number lies at payload offset
// 4 and the text at 12.
std::vector<uint8_t> SaErrorRest(uint16_t err, const std::string& text = "") {
  ByteWriter w;
  w.U16(srReadRec);
  w.U16(err);
  w.Zeros(6);
  w.CStr(text);
  return w.Take();
}

// Gives the event the arguments its command carries: an answer has its code in a1, the request id
// in a3 and the packet in a4, while a time-out has the address in a1 and the id in a2. The packet
// then belongs to the queued event, so whoever takes the event must free the payload.
void Queue(TManager* m, const Ev& ev) {
  uintptr_t a1 = 0, a2 = 0, a3 = 0, a4 = 0;
  if (ev.command == cmServiced || ev.command == cmRefused) {
    uint8_t* p = AllocPacket(2 + ev.rest.size(), kAddr);
    StoreU16(p, ev.code);
    if (!ev.rest.empty()) std::memcpy(p + 2, ev.rest.data(), ev.rest.size());
    PacketHeader h = ReadPacketHeader(p);
    h.packet_id = ev.id;
    h.payload_size = static_cast<uint16_t>(2 + ev.rest.size());  // as the server sent it
    WritePacketHeader(p, h);
    a1 = ev.code;
    a2 = 16 + PacketCapacity(p);
    a3 = ev.id;
    a4 = reinterpret_cast<uintptr_t>(p);
  } else if (ev.command == cmTimeOut) {
    a1 = kAddr;
    a2 = ev.id;
  } else if (ev.command == cmSignal) {
    a1 = 2;
  }
  // Checks that the event waits on the queue and was not handled at once. In a helper, a failed
  // ASSERT leaves only Queue, not the test.
  const size_t before = m->queue->size();
  Message(m, ev.command, a1, a2, a3, a4);
  ASSERT_EQ(m->queue->size(), before + 1);
}

class LineErrorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitObjects(nullptr, nullptr, 0, 0);
    InitEvents(nullptr, nullptr);
  }
  void SetUp() override { m_ = CreateManager(0, kManagerNoThread, nullptr, nullptr); }
  void TearDown() override { CloseObject(m_); }

  // Queues the events, then a cmAbort that ends any wait still going, and
  // runs body on a thread of its own with the throw switch as given.
  void Run(const std::vector<Ev>& events, bool throw_mode, const std::function<void()>& body) {
    for (const Ev& e : events) Queue(m_, e);
    Queue(m_, {cmAbort});
    // The throw switch is per thread, so a fresh thread keeps it away from the test's own. An
    // exception that escapes body would end the process, so a body that expects one has to catch
    // it; the join makes captured results readable afterwards.
    std::thread t([&] {
      SetThreadSlot(kSlotThrow, throw_mode ? 1 : 0, 0);
      body();
      SetThreadSlot(kSlotThrow, 0, 0);
    });
    t.join();
  }
  // Events left on the queue (the closing cmAbort included).
  size_t Left() const { return m_->queue->size(); }
  // Takes what is left, freeing the answers' packets.
  void Drain() {
    std::thread t([&] {
      while (Left()) FreeEventPayload(WaitEvent(m_));
    });
    t.join();
  }

  TManager* m_ = nullptr;
};

TEST_F(LineErrorTest, WaitAnswerExResults) {
  struct Case {
    const char* name;
    std::vector<Ev> events;
    uint16_t packet_id;
    uint16_t ignored;
    int error;
    bool answer;
    size_t left;
  };
  // left counts the closing cmAbort too: 1 means the wait ended before reaching it, 0 that the
  // abort itself ended the wait; with packet id 0 nothing is taken at all. In the compile error
  // the two bytes after the code, 116 and 0, are the error number, low byte first. The short error
  // answer ends before a number could be read and gives errBadPacket.
  const std::vector<Case> cases = {
      {"nothing sent", {}, 0, 0, errNoMem, false, 1},
      {"abort", {}, kId, 0, errAborted, false, 0},
      {"signal", {{cmSignal}}, kId, 0, errAborted, false, 1},
      {"late answer dropped", {{cmServiced, apRecord, kOldId}, {cmServiced, apRecord}}, kId, 0, 0,
       true, 1},
      {"late time-out dropped", {{cmTimeOut, 0, kOldId}, {cmTimeOut}}, kId, 0, errTimeOut, false,
       1},
      {"refused", {{cmRefused, srReadRec}}, kId, 0, errTimeOut, false, 1},
      {"work in progress skipped",
       {{cmServiced, apWorkSt}, {cmServiced, apWorkSt}, {cmServiced, apWorkSt},
        {cmServiced, apRecord}},
       kId, 0, 0, true, 1},
      {"ignored code skipped", {{cmServiced, apOk}, {cmServiced, apRecord}}, kId, apOk, 0, true,
       1},
      {"compile error", {{cmServiced, apQCompileError, kId, {116, 0, 1, 0, 1, 0, 1, 0, 0}}}, kId,
       0, 116, false, 1},
      {"server error", {{cmServiced, saError, kId, SaErrorRest(212, "x")}}, kId, 0, 212, false,
       1},
      {"no hit", {{cmServiced, saError, kId, SaErrorRest(83)}}, kId, 0, 83, false, 1},
      {"no memory", {{cmServiced, saNoMem}}, kId, 0, errNoMem, false, 1},
      {"other code", {{cmServiced, apOk}}, kId, 0, errUnwanted, false, 1},
      {"other command", {{cmOk}}, kId, 0, errOther, false, 1},
      {"short error answer", {{cmServiced, saError, kId, {0x02}}}, kId, 0, errBadPacket, false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at -1, so a case expecting 0 passes only if WaitAnswerEx really writes it.
    int error = -1;
    _tevent_* got = nullptr;
    Run(c.events, true, [&] { got = WaitAnswerEx(m_, c.packet_id, apRecord, c.ignored, &error); });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(got != nullptr, c.answer);
    if (got) {
      EXPECT_EQ(got->a3, kId);
      EXPECT_EQ(LoadU16(EventPayload(got)), apRecord);
      FreeEventPayload(got);
    }
    EXPECT_EQ(Left(), c.left);
    Drain();
  }
}

TEST_F(LineErrorTest, WaitAnswerLineErrors) {
  struct Case {
    const char* name;
    Ev event;
    uint16_t swallowed;
    int code;             // of the exception; 0: none
    bool network;         // network_exception
    const wchar_t* text;  // part of what()
    bool always_thrown;
    bool logged;          // a LINERR line outside throw mode
  };
  // WaitAnswer reports some events under other codes than WaitAnswerEx: an unwanted answer is
  // errBadPacket instead of errUnwanted, another command errUnwanted instead of errOther, and a
  // refusal or time-out a network_exception with kNetErrSendFailed instead of errTimeOut.
  const Case cases[] = {
      {"server error", {cmServiced, saError, kId, SaErrorRest(212, "leallt")}, 0, 212, false,
       L"[leallt]", false, true},
      {"swallowed no hit", {cmServiced, saError, kId, SaErrorRest(83)}, 83, 0, false, L"", false,
       false},
      {"other error than the swallowed", {cmServiced, saError, kId, SaErrorRest(212)}, 83, 212,
       false, L"", false, true},
      {"unexpected answer", {cmServiced, apOk}, 0, errBadPacket, false, L"(0x8202)", false, true},
      {"refused", {cmRefused, srReadRec}, 0, kNetErrSendFailed, true,
       L" code:0x0202 id:0x000a addr:0x0105]", false, true},
      {"time-out", {cmTimeOut}, 0, kNetErrSendFailed, true, L"A küldés sikertelen] thrown at ",
       false, true},
      {"request time over", {_cmSignal}, 0, errTimeOut, false,
       L"A kérésre szánt idő túllépése miatt a feldolgozás megszakítva.", true, false},
      {"other command", {cmOk}, 0, errUnwanted, false, L"(0x0002)", false, true},
      {"abort", {cmAbort}, 0, 0, false, L"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool throw_mode : {false, true}) {
      SCOPED_TRACE(throw_mode ? "throw mode" : "quiet mode");
      LogCapture log(1);
      int code = 0;
      bool network = false;
      std::string text;
      // Not null to begin with, so the null checked in quiet mode must have come from WaitAnswer.
      _tevent_* got = reinterpret_cast<_tevent_*>(1);
      Run({c.event}, throw_mode, [&] {
        try {
          got = WaitAnswer(m_, kId, apRecord, 0, c.swallowed);
        } catch (const network_exception& e) {
          code = e.code();
          network = true;
          text = e.what();
        } catch (const quenrel_exception& e) {
          code = e.code();
          text = e.what();
        }
      });
      // The time-out case throws in throw mode only and otherwise logs and returns null; the
      // request time over throws in both modes. Cases with code 0 end in null either way, without
      // a log line.
      const bool thrown = c.code != 0 && (throw_mode || c.always_thrown);
      EXPECT_EQ(code, thrown ? c.code : 0);
      if (thrown) {
        EXPECT_EQ(network, c.network);
        EXPECT_NE(text.find(WStrToLatin2(c.text)), std::string::npos) << text;
      } else {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(!LogCapture::Snapshot().empty(), c.logged);
      }
      EXPECT_EQ(Left(), 1u);  // only the closing cmAbort
      Drain();
    }
  }
}

TEST_F(LineErrorTest, LateAnswerWithTheWantedCodeIsNotTakenAsTheAnswer) {
  // The answer to request 8 comes while request 10 is awaited: it is dropped,
  // and request 10's own answer, with other data, is the one returned.
  _tevent_* got = nullptr;
  Run({{cmServiced, apRecord, kOldId, {1, 1}}, {cmServiced, apRecord, kId, {2, 2}}}, true,
      [&] { got = WaitAnswer(m_, kId, apRecord); });
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->a3, kId);
  // The two bytes of the answer code come first, so index 2 is the first byte of the data: 2 from
  // the right answer, 1 from the late one.
  EXPECT_EQ(EventPayload(got)[2], 2);
  CPacketOwner owner(got);
  EXPECT_EQ(Left(), 1u);
  Drain();
}

TEST_F(LineErrorTest, LostConnectionEndsTheWaitInFlight) {
  std::vector<std::thread> waiters;
  std::atomic<int> ended{0};
  TManager* quiet = m_;
  TManager* loud = CreateManager(0, kManagerNoThread | kManagerThrow, nullptr, nullptr);
  waiters.emplace_back([&] {
    if (!WaitAnswer(quiet, kId, apRecord)) ++ended;
  });
  waiters.emplace_back([&] {
    SetThreadSlot(kSlotThrow, 1, 0);
    try {
      WaitAnswer(loud, kId, apRecord);
    } catch (const signal_exception& e) {
      if (e.reason() == 2) ++ended;
    }
    SetThreadSlot(kSlotThrow, 0, 0);
  });
  // Waits up to 5000 steps of 1 ms per manager until its waiter is counted in consumers; aborting
  // earlier would not test a wait in flight. The counter is changed by another thread, hence the
  // atomic_ref.
  for (TManager* m : {quiet, loud})
    for (int i = 0; i < 5000 && std::atomic_ref<int32_t>(m->consumers).load() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The 2 passed here is the reason the loud waiter finds in its signal_exception. The posted work
  // is run before the joins, which block as long as a waiter still waits.
  EXPECT_EQ(AbortManagerObjects(2), 1);
  test::RunPosted();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(ended.load(), 2);
  CloseObject(loud);
}

TEST(TakePayload, OnlyAnswersGiveUpTheirPayloadAndOnlyTakeAnswerMarksThemHandled) {
  uint8_t data[4] = {};
  // A local array serves as payload, since the take functions hand over the pointer and must not
  // free it.
  const uintptr_t payload = reinterpret_cast<uintptr_t>(data);
  struct Case {
    uint16_t command;
    bool taken;
  };
  for (const Case c : {Case{cmServiced, true}, Case{cmRefused, true}, Case{cmTimeOut, false},
                       Case{cmAbort, false}}) {
    SCOPED_TRACE(c.command);
    _tevent_ e{};
    e.cls = kEventClass;
    e.command = c.command;
    e.a4 = payload;
    EXPECT_EQ(TakeEventPayload(&e), c.taken ? data : nullptr);
    EXPECT_EQ(e.a4, c.taken ? 0 : payload);
    EXPECT_EQ(e.cls, kEventClass);
    EXPECT_EQ(TakeEventPayload(&e), nullptr);  // a second take finds nothing
    // Put back because the first take cleared a4 for the answer commands. TakeAnswer then sets cls
    // to 0 for a time-out and an abort too, although it takes no payload from them.
    e.a4 = payload;
    EXPECT_EQ(TakeAnswer(&e), c.taken ? data : nullptr);
    EXPECT_EQ(e.cls, 0);
  }
  EXPECT_EQ(TakeEventPayload(nullptr), nullptr);
  EXPECT_EQ(TakeAnswer(nullptr), nullptr);
}

TEST(PacketOwner, HoldsReleasesAndFrees) {
  uint8_t* a = AllocPacket(4, 0);
  uint8_t* b = AllocPacket(4, 0);
  {
    CPacketOwner owner(a);
    owner = b;  // a is not freed by this
    EXPECT_EQ(owner.get(), b);
    // Release empties the owner, so the FreePacket(b) after the block is the only free of b.
    EXPECT_EQ(owner.Release(), b);
    EXPECT_FALSE(owner);
    owner = a;
  }  // a freed here
  FreePacket(b);
  // The cast picks the constructor for events; a bare nullptr would fit the packet pointer as
  // well.
  CPacketOwner none(static_cast<_tevent_*>(nullptr));
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace qn
