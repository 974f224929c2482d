// YAZ's log. YAZ dumps a message it cannot decode straight into the stream of
// its log file, without checking that there is one, and this YAZ cannot write
// a file and call a log handler for the same line (it formats the arguments
// twice from one argument list). So YAZ gets a real file and no handler: a pipe
// read by a thread of its own, which hands every line YAZ wrote, its own lines
// and its dumps alike, to YazLogHandler and so to the program's log.
//
// At the end of the process the reader is stopped before the log is closed:
// an exit hook (which runs before the log's own hook) and, for a process that
// ends through exit() without the hooks, an at-exit handler stop it; every
// line YAZ wrote until then reaches the log.
#pragma once

#include <string>

namespace qn {

// YAZ's line prefix: it begins YAZ's own lines in the file (after the time, when
// YAZ writes one), followed by a blank and YAZ's level names in brackets.
inline constexpr char kYazFileLineMark = '\x1e';

// Opens the pipe and its reader once per process and makes it YAZ's log file.
// When that fails, YAZ writes into /dev/null instead (its lines are lost, the
// process lives) and the cause is logged. True when YAZ's file is the pipe;
// false after StopYazLogSink (the sink is not opened again).
bool OpenYazLogSink();

// Stops the sink: YAZ's file becomes standard error (so a line YAZ writes
// later is neither forwarded nor lost in a pipe), the reader hands on every
// line already in the pipe and ends, and the call returns once it has ended,
// also while some other holder keeps a write end of the pipe open. Nothing
// happens when the sink is not running (never opened, or stopped before).
void StopYazLogSink();

// The text of one line of YAZ's file (without its line end) as the log shows
// it: YAZ's own lines lose their time, prefix and level names; other lines (a
// dump's) are kept whole. Empty for an empty line.
std::string YazFileLineText(const std::string& line);

}  // namespace qn
