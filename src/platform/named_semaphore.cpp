// Named semaphores on sem_open.
#include "platform/named_semaphore.h"

#include <fcntl.h>

namespace qn::port {

// Opens an existing semaphore under a name led by a slash ("job" becomes "/job"), posts to it and
// closes it on destruction.
std::string NamedSemaphore::SystemName(const std::string& name) {
  return !name.empty() && name.front() == '/' ? name : "/" + name;
}

std::optional<NamedSemaphore> NamedSemaphore::Open(const std::string& name) {
  const std::string system_name = SystemName(name);
  // Without O_CREAT a missing name fails here.
  sem_t* sem = ::sem_open(system_name.c_str(), 0);
  if (sem == SEM_FAILED) return std::nullopt;
  return NamedSemaphore(system_name, sem);
}

NamedSemaphore::~NamedSemaphore() {
  // Null after a move: the new owner closes it.
  if (sem_ != nullptr) ::sem_close(sem_);
}

bool NamedSemaphore::Post() { return ::sem_post(sem_) == 0; }

}  // namespace qn::port
