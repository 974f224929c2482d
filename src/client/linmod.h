// Process glue: the per-thread data block with its eight slots (slot 1 is the
// throw switch every layer of the client library reads), redirected mode (a
// launcher names a POSIX named semaphore in "_QUENREL_REDIRECTED_PROCESS" and
// the process posts it as the very last step of its run), service detection,
// and a printf to the standard streams that works in redirected mode.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/dref.h"

namespace qn {

// One block per thread, created zero-filled on the thread's first use and freed
// when the thread ends (on every thread, also those YAZ starts), by EndThread or
// by ThreadDataControl of kind 3.
struct ThreadData {
  char date_text[20];             // scratch text of day_to_text_tmp
  char dref_text[kDrefTextSize];  // scratch text of FormatDrefTemp
  Dref scratch_dref;              // result buffer of ParseDrefTemp
  uint32_t owned_mask;            // bit i: slot i holds a std::malloc block freed with the block
  uintptr_t slots[8];
};

// Slot indices used by this system; 0, 3, 6 and 7 are not used.
inline constexpr unsigned kSlotThrow = 1;          // non-zero: library operations throw
inline constexpr unsigned kSlotDbContext = 2;      // the thread's database context
inline constexpr unsigned kSlotCurrentEvent = 4;   // the event being executed
inline constexpr unsigned kSlotRecordConvert = 5;  // per-library conversion switch

// The calling thread's block, created when it has none; null when the
// per-thread data is switched off (ThreadDataControl kind 0) or no memory.
ThreadData* GetThreadData();
// The slot's value; 0 when index > 7 or the thread has no block.
uintptr_t GetThreadSlot(unsigned index);
// Sets (owned != 0) or clears the slot's owned bit, then stores the value, and
// returns the slot's address; null and no effect when index > 7 or there is no
// block. An owned value that is replaced is not freed.
uintptr_t* SetThreadSlot(unsigned index, uintptr_t value, int owned);
// Kind 1: switches the per-thread data on (result 1); kind 0: frees the calling
// thread's block and switches the per-thread data off; kind 3: frees only the
// calling thread's block. Other kinds do nothing. Returns 1.
int ThreadDataControl(int kind);
// Frees each owned slot's value with std::free, then the block itself. The
// calling thread's current block is forgotten when it is the one freed.
void FreeThreadData(ThreadData* block);
// ThreadDataControl(3), then ends the calling thread with the exit code.
[[noreturn]] void EndThread(uint32_t exit_code);

// The launcher's semaphore was named and opened.
bool IsRedirectedProcess();
// "QN_SERVICE_NAME" is set and not empty (examined only in redirected mode).
bool IsServiceProcess();
// Posts the launcher's semaphore when it is open; returns exit_code unchanged.
int SignalParentExit(int exit_code);

// printf to a standard stream. In redirected mode, output to stdout or stderr
// is formatted whole and written with one write to the standard handle saved at
// start; otherwise it is ordinary stream output. The format is C printf's.
// Returns the number of characters written, or -1 (nothing written) when
// formatting fails or no memory is left.
int ConsolePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ConsoleVPrintf(FILE* stream, const char* format, va_list args);

namespace linmod_internal {
// The start-up check of redirected mode, run once before main. Exposed so that
// tests can run it in a child process under a prepared environment: it ends the
// process with 1067 when the named semaphore cannot be opened.
void DetectRedirectedMode();
// Forgets the redirection state and closes the semaphore (tests).
void ResetRedirectedMode();
// Puts the console output into redirected mode with the given descriptors for
// standard output and standard error, without a semaphore (tests).
void SetRedirectedForTest(int out_fd, int err_fd);
}  // namespace linmod_internal

}  // namespace qn
