// The primary thread's message queue.
#include "platform/message_queue.h"

#include <cerrno>
#include <chrono>
#include <vector>

namespace qn::port {

// Keeps messages in a deque under mutex_ and not_empty_ in step with it, so a consumer can sleep
// on the event and then look at the deque. Posting sets the event; Peek, the one place that
// removes entries, resets it with the last one. Get, Run and WaitWhileDispatching all take their
// messages through Peek.
MessageQueue::MessageQueue(size_t cap) : cap_(cap) {}

bool MessageQueue::Post(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
  if (id == kQuitMessageId) {
    errno = EINVAL;
    return false;
  }
  DeferWakes defer;  // the consumer is woken once mutex_ is let go
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.size() >= cap_) {
    errno = EAGAIN;
    return false;
  }
  messages_.push_back(Message{id, wparam, lparam});
  not_empty_.Set();
  return true;
}

void MessageQueue::PostQuit(int code) {
  // Declared before the lock, so it is destroyed after the unlock.
  DeferWakes defer;
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.push_back(
      Message{kQuitMessageId, static_cast<uintptr_t>(static_cast<intptr_t>(code)), 0});
  not_empty_.Set();
}

bool MessageQueue::Peek(Message& out, bool remove) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (messages_.empty()) return false;
  out = messages_.front();
  if (remove) {
    messages_.pop_front();
    // Reset under the same lock as the pop: done later, it could wipe out the Set of a message
    // posted in between.
    if (messages_.empty()) not_empty_.Reset();
  }
  return true;
}

bool MessageQueue::Get(Message& out) {
  while (!Peek(out, true)) {
    waiting_.fetch_add(1, std::memory_order_relaxed);
    not_empty_.Wait(kInfinite);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
  }
  return out.id != kQuitMessageId;
}

size_t MessageQueue::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_.size();
}

int MessageQueue::Run(const Dispatch& dispatch) {
  Message message;
  while (Get(message)) dispatch(message);
  return QuitCode(message);
}

uint32_t MessageQueue::WaitWhileDispatching(std::span<Waitable* const> objects,
                                            uint32_t milliseconds, const Dispatch& dispatch) {
  if (objects.empty() || objects.size() >= kMaxWaitObjects) return kWaitFailed;
  std::vector<Waitable*> list(objects.begin(), objects.end());
  // Placed last, so the caller's indexes stay as they are: with 2 objects, messages_index is
  // kWaitObject0 + 2.
  list.push_back(&not_empty_);
  const uint32_t messages_index = kWaitObject0 + static_cast<uint32_t>(objects.size());

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    Message message;
    while (Peek(message, true)) {
      if (message.id == kQuitMessageId) {
        // This goes to the back: messages queued behind the quit now come before it.
        PostQuit(QuitCode(message));
        return kWaitQuit;
      }
      dispatch(message);
    }
    uint32_t remaining = milliseconds;
    if (milliseconds != kInfinite) {
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      // Measured from the single start, so dispatching does not extend the limit: of 500 ms, 180
      // elapsed leave 320, and 600 leave 0.
      remaining = elapsed >= milliseconds ? 0 : milliseconds - static_cast<uint32_t>(elapsed);
    }
    waiting_.fetch_add(1, std::memory_order_relaxed);
    const uint32_t result = WaitAny(list, remaining);
    waiting_.fetch_sub(1, std::memory_order_relaxed);
    if (result != messages_index) return result;
  }
}

}  // namespace qn::port
