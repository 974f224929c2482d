// The shared wait lock and the multi-object wait.
#include "platform/waitable.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qn::port {

namespace detail {
// One waiting thread; registered with every object of its wait.
struct Waiter {
  std::condition_variable cv;
};
}  // namespace detail

namespace {

std::mutex& WaitMutex() {
  static std::mutex mutex;  // never destroyed before the last waitable goes
  return mutex;
}

// Registers a waiter with a list of objects for its scope. Only under the wait lock.
class Registration {
 public:
  Registration(std::span<Waitable* const> objects, detail::Waiter* waiter,
               std::vector<detail::Waiter*>* (*list_of)(Waitable*))
      : objects_(objects), waiter_(waiter), list_of_(list_of) {
    for (Waitable* object : objects_) list_of_(object)->push_back(waiter_);
  }
  ~Registration() {
    for (Waitable* object : objects_) {
      auto* list = list_of_(object);
      auto it = std::find(list->begin(), list->end(), waiter_);
      if (it != list->end()) list->erase(it);
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::span<Waitable* const> objects_;
  detail::Waiter* waiter_;
  std::vector<detail::Waiter*>* (*list_of_)(Waitable*);
};

}  // namespace

Waitable::Locked::Locked() { WaitMutex().lock(); }
Waitable::Locked::~Locked() { WaitMutex().unlock(); }

Waitable::~Waitable() {
  Locked lock;
  assert(waiters_.empty() && "a waitable destroyed while threads wait for it");
}

void Waitable::WakeWaitersLocked() {
  if (!IsSignalledLocked()) return;
  for (detail::Waiter* waiter : waiters_) waiter->cv.notify_one();
}

uint32_t Waitable::Wait(uint32_t milliseconds) {
  Waitable* self = this;
  return WaitAny(std::span<Waitable* const>(&self, 1), milliseconds);
}

uint32_t WaitAny(std::initializer_list<Waitable*> objects, uint32_t milliseconds) {
  return WaitAny(std::span<Waitable* const>(objects.begin(), objects.size()), milliseconds);
}

uint32_t WaitAny(std::span<Waitable* const> objects, uint32_t milliseconds) {
  if (objects.empty() || objects.size() > kMaxWaitObjects) return kWaitFailed;
  for (Waitable* object : objects)
    if (object == nullptr) return kWaitFailed;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      milliseconds == kInfinite ? Clock::time_point::max()
                                : Clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock<std::mutex> lock(WaitMutex());
  auto take_first_signalled = [&]() -> uint32_t {
    for (size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->IsSignalledLocked()) {
        objects[i]->OnWaitSatisfiedLocked();
        return kWaitObject0 + static_cast<uint32_t>(i);
      }
    }
    return kWaitTimeout;
  };

  uint32_t result = take_first_signalled();
  if (result != kWaitTimeout || milliseconds == 0) return result;

  detail::Waiter waiter;
  Registration registration(objects, &waiter,
                            [](Waitable* w) { return &w->waiters_; });
  for (;;) {
    bool timed_out = false;
    if (milliseconds == kInfinite)
      waiter.cv.wait(lock);
    else
      timed_out = waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout;
    result = take_first_signalled();
    if (result != kWaitTimeout || timed_out) return result;
  }
}

}  // namespace qn::port
