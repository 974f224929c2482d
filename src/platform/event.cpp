// Waitable events.
#include "platform/event.h"

namespace qn::port {

Event::Event(ResetMode mode, bool initially_signalled)
    : mode_(mode), signalled_(initially_signalled) {}

void Event::Set() {
  ChangeState([this] { signalled_ = true; });
}

void Event::Reset() {
  ChangeState([this] { signalled_ = false; });
}

void Event::OnWaitSatisfiedLocked() {
  // The satisfied wait uses up the signal. The flag does not count, so two Sets with no wait
  // between them leave one signal.
  if (mode_ == ResetMode::Auto) signalled_ = false;
}

}  // namespace qn::port
