// The primary thread's message queue: any thread posts messages of three words,
// one thread takes them in posting order and dispatches them, a quit message ends
// the loop with a code, and a wait for some objects can go on delivering messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>

#include "platform/event.h"

namespace qn::port {

// One posted message.
struct Message {
  uint32_t id = 0;
  uintptr_t wparam = 0;
  uintptr_t lparam = 0;
};

inline constexpr uint32_t kQuitMessageId = 0;          // carries the loop's exit code in wparam
inline constexpr uint32_t kWaitQuit = 0xFFFFFFFE;      // WaitWhileDispatching met the quit message
inline constexpr size_t kDefaultMessageCap = 10000;    // ordinary messages a queue holds at most

// A message queue consumed by one thread.
class MessageQueue {
 public:
  using Dispatch = std::function<void(const Message&)>;

  explicit MessageQueue(size_t cap = kDefaultMessageCap);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Appends a message without blocking; any thread. False when the queue already
  // holds `cap` messages or the id is kQuitMessageId (use PostQuit).
  bool Post(uint32_t id, uintptr_t wparam, uintptr_t lparam);
  // Appends the quit message with its code; never refused, so an end is never lost.
  void PostQuit(int code);
  // Wakes a consumer that waits for messages without giving it one (see
  // Waitable::Nudge): it is awake, and looking, when the next message comes.
  // A consumer at work is left alone.
  void Nudge() {
    if (waiting_.load(std::memory_order_relaxed) > 0) not_empty_.Nudge();
  }

  // Takes the first message, waiting for one. False when it is the quit message.
  bool Get(Message& out);
  // Looks at the first message without waiting; takes it when `remove`. False when empty.
  bool Peek(Message& out, bool remove);
  size_t size() const;

  // Gets and dispatches messages until the quit message; returns its code.
  int Run(const Dispatch& dispatch);

  // Waits for the objects (at most kMaxWaitObjects - 1) as WaitAny does while
  // dispatching every message that arrives meanwhile; queued messages are always
  // dispatched before the objects are looked at. Returns kWaitObject0 + i, kWaitTimeout, kWaitFailed, or kWaitQuit
  // when the quit message was met: it is then posted again, so that the outer loop
  // still ends with its code.
  uint32_t WaitWhileDispatching(std::span<Waitable* const> objects, uint32_t milliseconds,
                                const Dispatch& dispatch);

  // Code carried by a quit message.
  static int QuitCode(const Message& quit) {
    return static_cast<int>(static_cast<intptr_t>(quit.wparam));
  }

 private:
  const size_t cap_;
  mutable std::mutex mutex_;
  std::deque<Message> messages_;  // guarded by mutex_
  ManualResetEvent not_empty_;    // signalled exactly while messages_ holds entries
  std::atomic<int> waiting_{0};   // consumers in a wait that includes not_empty_
};

}  // namespace qn::port
