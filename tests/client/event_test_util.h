// Helpers of the event-system tests: a log capture, a stand-in dispatch filter
// that records the packets it frees, and a turn of the primary loop.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "client/eventwin.h"
#include "client/log.h"
#include "client/objects.h"
#include "qncore/format.h"
#include "qncore/teventpool.h"

namespace qn::test {

// Collects every line the sink is given, formatted, with its level.
class LogCapture {
 public:
  explicit LogCapture(int level = 5) {
    Clear();
    previous_level_ = SetLogLevel(level);
    previous_ = SetLogFunction(&LogCapture::Sink);
  }
  ~LogCapture() {
    SetLogFunction(previous_);
    SetLogLevel(previous_level_ ? previous_level_ : 3);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  static std::vector<std::wstring> Snapshot() {
    std::lock_guard guard(Lock());
    return Lines();
  }
  // The level (the flags' low three bits) of each line, in the lines' order.
  static std::vector<uint32_t> Levels() {
    std::lock_guard guard(Lock());
    return LevelList();
  }
  static int Count(const std::wstring& part) {
    auto lines = Snapshot();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::wstring& l) {
      return l.find(part) != std::wstring::npos;
    }));
  }
  static bool Has(const std::wstring& part) { return Count(part) > 0; }
  static void Clear() {
    std::lock_guard guard(Lock());
    Lines().clear();
    LevelList().clear();
  }

 private:
  static void Sink(uint32_t flags, const wchar_t* /*channel*/, const wchar_t* format,
                   va_list args) {
    std::wstring line = FormatWStrV(format, args);
    std::lock_guard guard(Lock());
    Lines().push_back(std::move(line));
    LevelList().push_back(flags & 7);
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<std::wstring>& Lines() {
    static std::vector<std::wstring> lines;
    return lines;
  }
  static std::vector<uint32_t>& LevelList() {
    static std::vector<uint32_t> levels;
    return levels;
  }

  LogFunction previous_;
  int previous_level_;
};

// A dispatch filter that lets every event pass and records the packets it is
// asked to free; answers (cmRefused, cmServiced) get killed = 1.
struct FilterRecord {
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<void*>& Freed() {
    static std::vector<void*> freed;
    return freed;
  }
  static std::vector<void*> Snapshot() {
    std::lock_guard guard(Lock());
    return Freed();
  }
  static void Clear() {
    std::lock_guard guard(Lock());
    Freed().clear();
  }
  static int Filter(_tevent_* event, int* killed, void* packet) {
    if (!event) {
      std::lock_guard guard(Lock());
      Freed().push_back(packet);
      return 1;
    }
    *killed = (event->command == 67 || event->command == 68) ? 1 : 0;
    return 1;
  }
};

// Runs the primary loop until everything posted so far has been handled.
inline int RunPosted() {
  BreakMessageLoop(12345);
  return ExecuteMessageLoop(nullptr);
}

// A fake packet: any distinct address serves.
inline void* FakePacket(int n) {
  static char packets[64];
  return &packets[n];
}

}  // namespace qn::test
