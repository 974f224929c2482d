// A table of replaceable service functions: the gateway's own by default,
// stand-ins from tests. Every request reads the table several times, from
// every association thread at once, so a read takes no lock: it loads the
// present table through an atomic pointer. A replaced table is kept until the
// end of the run, as a call on another thread may still be reading it; tests
// replace tables a few times only.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

namespace qn {

template <class Services>
class ServiceTable {
 public:
  explicit ServiceTable(const Services& defaults) : kept_{defaults}, current_(&kept_.back()) {}
  ServiceTable(const ServiceTable&) = delete;
  ServiceTable& operator=(const ServiceTable&) = delete;

  const Services& Get() const { return *current_.load(std::memory_order_acquire); }

  // Puts `services` in place and returns the table they replace.
  Services Replace(const Services& services) {
    std::lock_guard<std::mutex> guard(lock_);
    const Services previous = *current_.load(std::memory_order_relaxed);
    kept_.push_back(services);
    current_.store(&kept_.back(), std::memory_order_release);
    return previous;
  }

 private:
  std::mutex lock_;              // between replacements
  std::deque<Services> kept_;    // every table put in place; a deque never moves them
  std::atomic<const Services*> current_;
};

// The table of one kind of services, made on first use and never destroyed:
// threads that end after the program's static objects still find it.
template <class Services>
ServiceTable<Services>& ServiceTableOf(const Services& defaults) {
  static auto* table = new ServiceTable<Services>(defaults);
  return *table;
}

}  // namespace qn
