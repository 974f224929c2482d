// The process's one log sink and the writers every module logs through.
//
// How to log (the API every module codes against):
//
//   Declare the writer of your channel once, in your own header or source:
//       QN_LOG_WRITER(LogCore, kLogChannelClient, L"CORE")
//   and write lines through it:
//       LogCore(1 | kLogEcho, L"A kapcsolat megszakadt: %S (%u)\n", text_latin2, code);
//       LogCore(4, L"Send_Question: '%s'\n", wide_text);
//   The first argument is the call flags: the level (0 notices such as the
//   banner, 1 errors, 2 warnings, 3 configuration, 4 and 5 progress and detail,
//   6 the most) in bits 0-2, optionally kLogEcho (echo a level 0/1 line on
//   standard error), kLogNoTime (no time stamp) and kLogNoChannel (no channel
//   name). The format is wide and read as qncore/format.h says: %s wide text,
//   %S narrow (code page 1250 / ISO 8859-2) text, %d %u %x ... as usual. The
//   format carries its own "\n"; the sink adds no line end. Text that comes
//   from a client or the server is always an argument, never the format.
//   A writer tests the level before it formats anything, so a disabled level
//   costs one comparison. LogChannel() does the same without a named writer.
//
// The sink (LogWrite) is safe on any thread, YAZ's threads included: lines are
// written whole under one lock, the level and the channel mask are atomics.
// A line is "[MM-DD hh:mm:ss] " (local time), then "CHANNEL: " when the current
// level is above 4, then the message, cut at 1023 characters. Lines of level 2
// and above pass only up to the current level and when their channel bit is in
// the mask; levels 0 and 1 always pass the sink. Lines go to the log file as
// UTF-8, or to standard error; lines written before OpenLog wait in a start-up
// buffer.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace qn {

// Call flags.
inline constexpr uint32_t kLogLevelMask = 0x7;
inline constexpr uint32_t kLogEcho = 0x8;         // echo a level 0 or 1 line to standard error
inline constexpr uint32_t kLogNoTime = 0x10;      // no time stamp on this line
inline constexpr uint32_t kLogNoChannel = 0x40;   // no channel name on this line
inline constexpr uint32_t kLogCallerBits = 0x40440FF;  // what a writer keeps of its caller's flags

// Channel bits.
inline constexpr uint32_t kLogChannelClient = 0x100;      // QNCLIENT, CONFIG, CORE, NETWORK, Z3950, ...
inline constexpr uint32_t kLogChannelAllowed = 0x200000;  // network addresses
inline constexpr uint32_t kLogChannelEvents = 0x1000000;  // EVENTS, EVPOOL
inline constexpr uint32_t kLogChannelObjMgr = 0x2000000;  // object registry
inline constexpr uint32_t kLogChannelManager = 0x8000000; // manager objects
inline constexpr uint32_t kLogDefaultChannels = 0x10100100;

// Log flags given to OpenLog.
inline constexpr uint32_t kLogOpenEcho = 0x1;            // echo every level 0/1 line to stderr
inline constexpr uint32_t kLogOpenNoTime = 0x2;          // no time stamps
inline constexpr uint32_t kLogOpenKeepBuffering = 0x4;   // the log does not become ready
inline constexpr uint32_t kLogOpenStderr = 0x8;          // output is standard error whatever the path

// The longest line in characters; the rest is cut.
inline constexpr size_t kLogMaxLine = 1023;

// Text that came from outside (a client's term or set name, an error text
// that may hold one) as it may stand inside a line: each control character
// but the tab, and the line and paragraph separators, becomes an escape
// (\x0A, \u2028), so that the text can neither end the line nor begin a
// forged one, nor drive a terminal that shows the log.
std::wstring LogSafeText(std::wstring_view text);

// The sink's signature; the writers call the sink through the log function
// and write nothing while it is null.
using LogFunction = void (*)(uint32_t flags, const wchar_t* channel, const wchar_t* format,
                             va_list args);

// The sink: filters by level and channel mask, stamps, writes or buffers.
void LogWrite(uint32_t flags, const wchar_t* channel, const wchar_t* format, va_list args);

// Sets the log function (LogWrite at start) and returns the previous one.
LogFunction SetLogFunction(LogFunction function);

// True when the current level is at least `level` & 7.
bool LogLevelEnabled(uint32_t level);

// True when a writer would format a line with these call flags.
bool LogWriterEnabled(uint32_t flags);

// A writer's work: unless disabled, calls the sink with
// (flags & kLogCallerBits | channel_bit, channel_name, format, args).
void LogChannelV(uint32_t channel_bit, const wchar_t* channel_name, uint32_t flags,
                 const wchar_t* format, va_list args);
void LogChannel(uint32_t channel_bit, const wchar_t* channel_name, uint32_t flags,
                const wchar_t* format, ...);

// Opens the log: level (capped at 6; also the level SetLogLevel(0) restores),
// path ("stderr" or null keeps standard error; a relative path lies under
// GetAppDataFolder(), and missing folders are created), channel mask (0: the
// default; bit 0x100 is always added) and log flags. A file that cannot be
// opened is reported on standard error and the log stays there. Writes out
// the start-up buffer unless kLogOpenKeepBuffering is given.
void OpenLog(int level, const char* path, uint32_t channel_mask, uint32_t log_flags);

// Writes out the start-up buffer.
void FlushLog();

// Closes the log file (the exit hook registered at start): a file that holds
// lines gets one more line end, so appended runs are apart. The output
// becomes standard error again.
void CloseLog();

// 0 restores the level of the last OpenLog; any other level is capped at 6.
// Returns the new current level.
int SetLogLevel(int level);

// The current level and channel mask.
int GetLogLevel();
uint32_t GetLogChannels();

// The user's application-data folder: $XDG_DATA_HOME, else ~/.local/share;
// empty when neither can be found.
std::string GetAppDataFolder();

}  // namespace qn

// Defines the writer `Function(flags, wide format, ...)` of one channel.
#define QN_LOG_WRITER(Function, ChannelBit, ChannelName)                     \
  inline void Function(uint32_t flags, const wchar_t* format, ...) {         \
    if (!::qn::LogWriterEnabled(flags)) return;                              \
    va_list qn_log_args;                                                     \
    va_start(qn_log_args, format);                                           \
    ::qn::LogChannelV((ChannelBit), (ChannelName), flags, format, qn_log_args); \
    va_end(qn_log_args);                                                     \
  }
