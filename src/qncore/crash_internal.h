// Shared state and async-signal-safe helpers of the crash reporter's files.
// Nothing here allocates, locks or uses stdio: it runs inside signal handlers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qncore/crash.h"

namespace qn::crash_detail {

inline constexpr size_t kPathSize = 4096;
inline constexpr uint32_t kBuildNumber = 1680;
inline constexpr const char* kVersionText = "V2.01.01";

// A fixed text buffer that truncates instead of overflowing.
template <size_t N>
class FixedText {
 public:
  FixedText() { data_[0] = '\0'; }
  FixedText& Add(const char* s) {
    if (s == nullptr) return *this;
    while (*s != '\0') AddChar(*s++);
    return *this;
  }
  FixedText& AddChar(char c) {
    if (len_ + 1 < N) {
      data_[len_++] = c;
      data_[len_] = '\0';
    } else {
      truncated_ = true;
    }
    return *this;
  }
  // Lower-case hex, at least `digits` digits.
  FixedText& AddHex(uint64_t v, int digits) {
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0 && n < 16);
    for (int i = n; i < digits; ++i) AddChar('0');
    while (n > 0) AddChar(tmp[--n]);
    return *this;
  }
  // Decimal, at least `digits` digits (zero-padded).
  FixedText& AddDec(uint64_t v, int digits = 1) {
    char tmp[20];
    int n = 0;
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 && n < 20);
    for (int i = n; i < digits; ++i) AddChar('0');
    while (n > 0) AddChar(tmp[--n]);
    return *this;
  }
  FixedText& AddInt(int64_t v) {
    if (v < 0) {
      AddChar('-');
      return AddDec(static_cast<uint64_t>(0) - static_cast<uint64_t>(v));
    }
    return AddDec(static_cast<uint64_t>(v));
  }
  void Clear() {
    len_ = 0;
    truncated_ = false;
    data_[0] = '\0';
  }
  const char* c_str() const { return data_; }
  size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  bool truncated() const { return truncated_; }

 private:
  char data_[N];
  size_t len_ = 0;
  bool truncated_ = false;
};

using PathText = FixedText<kPathSize>;

// The process-wide crash settings, written while the handler is installed
// (start-up) and read by the report path.
struct CrashSettings {
  char title[512] = "Quenrel Exception";  // UTF-8
  char program[260] = "unknown";          // UTF-8
  uint32_t instance = 99;
  char host_tag[128] = "127_0_0_1";
  std::atomic<CrashLogSink> log{nullptr};
  char reporter_folder[kPathSize] = "";  // with a trailing '/'
  char service_folder[kPathSize] = "";   // with a trailing '/'; empty when not a service
  char temp_folder[kPathSize] = "/tmp/";  // with a trailing '/'
  long utc_offset_seconds = 0;            // of the local time, taken at installation
};

CrashSettings& Settings();
std::atomic<uint32_t>& Flags();

struct LocalTime {
  unsigned year, month, day, hour, minute, second;
};

// The local time: from the C library outside a signal handler, else from the
// real-time clock and the offset taken at installation.
LocalTime LocalNow(bool in_signal);
LocalTime LocalNowFromClock();

// True while the report path runs inside a signal handler; messages then go to
// standard error at once and to the log only at the end.
bool InSignal();

// Sends a message of the reporter: to the log (level 1) or, as a box, to
// standard error. UTF-8 text.
void Message(const char* text, bool box);

// The crash folder for the given date (see GetCrashFolder).
size_t CrashFolderAt(const LocalTime& now, char* buffer, size_t size);
// The report file's path for the given time; relative when no folder exists.
void DumpPathAt(const LocalTime& now, PathText& path);
bool WriteDumpFile(const char* path, const char* report_text);
int StartReporterAt(const LocalTime& now, const char* dump_path, bool quiet, bool delete_after);

// Copies a string into a buffer of `size` bytes, truncating; returns the length.
size_t CopyText(char* out, size_t size, const char* in);

}  // namespace qn::crash_detail
