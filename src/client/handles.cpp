// The event holders over the OS layer's waitable events.
#include "client/handles.h"

#include <cerrno>

#include "qncore/exception.h"

namespace qn {

// Waits for and switches events through their holder, turning an empty holder or a failed wait
// into runtime_exception. The double event changes its two events and its flag under one lock.
uint32_t CHandleT<void*>::wait(uint32_t milliseconds) {
  if (!is_valid()) throw runtime_exception(EBADF, nullptr, 0, false);
  port::Waitable* objects[] = {handle_.get()};
  uint32_t r = port::WaitAny(objects, milliseconds);
  if (r == port::kWaitFailed) throw runtime_exception(EINVAL, nullptr, 0, false);
  return r;
}

CEvent::CEvent(bool manual_reset, bool initially_signalled) {
  attach(std::make_unique<port::Event>(manual_reset ? port::ResetMode::Manual : port::ResetMode::Auto,
                                       initially_signalled));
}

port::Event* CEvent::event() const {
  if (!is_valid()) throw runtime_exception(EBADF, nullptr, 0, false);
  // attach takes any waitable, so the held object's type is checked before it is used as an event.
  auto* ev = dynamic_cast<port::Event*>(handle_.get());
  if (!ev) throw runtime_exception(EBADF, nullptr, 0, false);
  return ev;
}

void CEvent::set() { event()->Set(); }
void CEvent::reset() { event()->Reset(); }

// Both events are built unsignalled; reset() then signals reset_event_.
CDoubleEventImpl::CDoubleEventImpl() : CManualResetEvent(false), reset_event_(false) { reset(); }

void CDoubleEventImpl::set() {
  port::CriticalSectionLock hold(lock_);
  // The opposite event is cleared first, so for a moment neither is signalled, but never both.
  reset_event_.reset();
  CManualResetEvent::set();
  state_.store(true, std::memory_order_release);
}

void CDoubleEventImpl::reset() {
  port::CriticalSectionLock hold(lock_);
  state_.store(false, std::memory_order_release);
  CManualResetEvent::reset();
  reset_event_.set();
}

}  // namespace qn
