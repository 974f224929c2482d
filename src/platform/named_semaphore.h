// A POSIX named semaphore opened by name: the launcher's event of redirected mode,
// which the program posts at the very end of its run.
#pragma once

#include <semaphore.h>

#include <optional>
#include <string>
#include <utility>

namespace qn::port {

// An open named semaphore; closed on destruction (the name stays in the system).
class NamedSemaphore {
 public:
  // Opens an existing semaphore. A name without a leading '/' gets one. Empty
  // (errno set) when there is none of that name or it cannot be opened.
  static std::optional<NamedSemaphore> Open(const std::string& name);
  NamedSemaphore(NamedSemaphore&& other) noexcept
      : name_(std::move(other.name_)), sem_(std::exchange(other.sem_, nullptr)) {}
  NamedSemaphore& operator=(NamedSemaphore&&) = delete;
  NamedSemaphore(const NamedSemaphore&) = delete;
  NamedSemaphore& operator=(const NamedSemaphore&) = delete;
  ~NamedSemaphore();

  bool Post();  // raises the count by one, waking one waiter of the launcher
  const std::string& name() const { return name_; }

  // The system name for `name`: with a leading '/'.
  static std::string SystemName(const std::string& name);

 private:
  NamedSemaphore(std::string name, sem_t* sem) : name_(std::move(name)), sem_(sem) {}

  std::string name_;
  sem_t* sem_;
};

}  // namespace qn::port
