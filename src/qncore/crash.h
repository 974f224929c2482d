// The crash reporter: the process's last line of defence. It catches the fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and the fatal failed
// checks, writes a text crash report into a crash folder, starts an external
// crash-reporter program with that folder or report, and ends the process with
// the exception code. Everything that runs after a fault is async-signal-safe:
// texts and paths are prepared when the handler is installed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "client/log.h"

namespace qn {

// Bits of the crash flags word.
inline constexpr uint32_t kCrashAskBeforeSending = 0x01;  // not offered: there is no one to ask
inline constexpr uint32_t kCrashFullMemory = 0x02;        // ignored: a report never holds memory
inline constexpr uint32_t kCrashNoReporter = 0x04;        // never start the crash-reporter program
inline constexpr uint32_t kCrashOutsideModules = 0x08;    // kind 1 outside 0x5050..0x7F7E crashes
inline constexpr uint32_t kCrashConsoleMode = 0x10;       // texts to the log, " /quiet ", exit with the code
inline constexpr uint32_t kCrashEveryKind1 = 0x20;        // every kind-1 check crashes
inline constexpr uint32_t kCrashAlwaysDump = 0x40;        // always write a report before anything else
inline constexpr uint32_t kCrashSystemFlags = 0x18;       // what the run frame sets

// Exception codes the fatal signals are reported as.
inline constexpr uint32_t kExceptionAccessViolation = 0xC0000005;
inline constexpr uint32_t kExceptionNoncontinuable = 0xC0000025;  // SIGABRT
inline constexpr uint32_t kExceptionStackOverflow = 0xC00000FD;

// The log sink the reporter writes through (the log's LogWrite in the program).
using CrashLogSink = LogFunction;

// install: keeps the title and the program name (null keeps the current one),
// the log sink, installs the fatal-signal handlers on an alternate stack and
// prepares the crash folder and reporter paths. !install: puts the previous
// signal handlers back and forgets the log sink. Result 1.
int InstallCrashHandler(bool install, const wchar_t* title, const wchar_t* program_name, CrashLogSink log);

// Stores the flags and returns the previous ones.
uint32_t SetCrashFlags(uint32_t flags);
uint32_t GetCrashFlags();

// The log writer of channel "EXCEPTION": nothing (0) without a log sink or when
// the level (flags & 7) is not enabled; else the line goes to the sink (1).
int LogException(uint32_t flags, const wchar_t* format, ...);

// Gives the calling thread an alternate signal stack of its own (freed when the
// thread ends), so that a stack overflow on it is still reported. The installing
// thread gets one from InstallCrashHandler; other threads call this at start.
void InstallCrashStackForThread();

// The name of an exception code ("UNKNOWN_EXCEPTION" for codes not known);
// bit 28 of the code is ignored.
const char* ExceptionName(uint32_t code);

// The crash folder with a trailing '/', created with mode 0700 when missing:
// "$ALLUSERSPROFILE/$QN_SERVICE_NAME/" for a service, else
// "<temp>/quenrel.<program>.<yyyy>.<mm>.<dd>.<pid>/". Returns its length, 0 when
// no usable folder could be had (an existing one must be ours and private).
size_t GetCrashFolder(char* buffer, size_t size);

// The first crash-reporter program found beside the executable; *folder_style
// tells whether it takes the crash folder and the process id (started without
// waiting) or the report file (waited for). Returns true when one was found.
bool FindCrashReporter(char* buffer, size_t size, bool* folder_style);

// Writes a crash report with the given report text (UTF-8) into the crash
// folder; `path` receives the report file's path. Returns true when written.
bool WriteCrashDump(char* path, size_t size, const char* report_text);

// Starts the crash reporter with the report (file style; an empty dump_path
// gives up) or the crash folder (folder style). Returns 1 when started.
int StartCrashReporter(const char* dump_path, bool quiet, bool delete_after);

// The folder the crash reporter is looked for in; by default the folder of the
// executable. Tests point it at a folder holding a stand-in reporter.
void SetCrashReporterFolder(const char* folder);

// Applies the crash policy to a failed check raised outside an event guard:
// logs and returns, writes a report and returns, or writes a report and ends
// the process with the check's code. `address` is where the check was raised.
void ReportFailedCheck(uint32_t kind, uint32_t module_code, uint32_t line, const char* source_path,
                       uintptr_t address);

}  // namespace qn
