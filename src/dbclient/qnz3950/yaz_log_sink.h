// YAZ's log. YAZ dumps a message it cannot decode straight into the stream of
// its log file, without checking that there is one, and this YAZ cannot write
// a file and call a log handler for the same line (it formats the arguments
// twice from one argument list). So YAZ gets a real file and no handler: a pipe
// read by a thread of its own, which hands every line YAZ wrote, its own lines
// and its dumps alike, to YazLogHandler and so to the program's log.
#pragma once

#include <string>

namespace qn {

// YAZ's line prefix: it begins YAZ's own lines in the file (after the time, when
// YAZ writes one), followed by a blank and YAZ's level names in brackets.
inline constexpr char kYazFileLineMark = '\x1e';

// Opens the pipe and its reader once per process and makes it YAZ's log file.
// When that fails, YAZ writes into /dev/null instead (its lines are lost, the
// process lives) and the cause is logged. True when YAZ's file is the pipe.
bool OpenYazLogSink();

// The text of one line of YAZ's file (without its line end) as the log shows
// it: YAZ's own lines lose their time, prefix and level names; other lines (a
// dump's) are kept whole. Empty for an empty line.
std::string YazFileLineText(const std::string& line);

}  // namespace qn
