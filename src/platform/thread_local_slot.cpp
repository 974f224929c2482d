// Thread-local slots on pthread keys.
#include "platform/thread_local_slot.h"

namespace qn::port {

// Wraps one pthread key and remembers in valid_ whether it was made; without a key, Get gives
// null, Set false, and destruction deletes nothing.
ThreadLocalKey::ThreadLocalKey(void (*destructor)(void*)) {
  valid_ = pthread_key_create(&key_, destructor) == 0;
}

ThreadLocalKey::~ThreadLocalKey() {
  if (valid_) pthread_key_delete(key_);
}

void* ThreadLocalKey::Get() const { return valid_ ? pthread_getspecific(key_) : nullptr; }

bool ThreadLocalKey::Set(void* value) {
  return valid_ && pthread_setspecific(key_, value) == 0;
}

}  // namespace qn::port
