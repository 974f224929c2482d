// Configuration files and the start-up settings taken from them: the program's
// configuration file ("<program name>[.<config>].cfg" in the program's folder,
// lines of key "=" value), the path of the network configuration file, the
// accessors every component reads its keys through, and the start-up step that
// reads the configuration, opens the log and takes the server login.
#pragma once

#include <cstdint>
#include <string>

#include "client/context.h"

namespace qn {

// Reads the program's configuration file into the context's map and resolves
// the network configuration file's path; true when the file was found.
bool LoadConfigFiles(CClientContext* context);

// Reads one file into the map: "#" in the first column makes a comment; the key
// (trimmed, lower-cased) is the text before the first "=", the value (trimmed
// of blanks, tabs and carriage returns) the rest; a value wholly in double
// quotes loses every double quote at both ends; the last line wins. Values of
// keys that contain "pass" are never logged. False when the file cannot be
// opened or reading fails (the keys read so far stay).
bool ReadConfigFile(ConfigMap& map, const std::string& path);

// The stored value (also when empty), else the default; the key is lower-cased.
std::string GetConfigString(const std::string& key, const std::string& default_value,
                            const CClientContext* context = &GetClientContext());
// The stored value as a number: empty gives the default; "0x"/"0X" followed by
// at least one character is hexadecimal (the default when no digit follows;
// "0xFFFFFFFF" keeps its bits, so it reads as -1); otherwise the leading
// decimal digits (0 when there are none). Numbers saturate at the 32-bit limits.
int32_t GetConfigInt(const std::string& key, int32_t default_value,
                     const CClientContext* context = &GetClientContext());
// GetConfigInt raised to the minimum, then lowered to the maximum.
int32_t GetConfigIntClamped(const std::string& key, int32_t default_value, int32_t minimum,
                            int32_t maximum, const CClientContext* context = &GetClientContext());

// The log file's path from "logfile" or "logpath" (the folder, then the
// instance name and "_log.txt"), or "stderr". Environment references are
// expanded; a relative path lies under the application-data folder; a missing
// folder is created.
std::string GetLogFilePath(const CClientContext* context);

// Configuration files, then the log (level from the "loglevel" option or key,
// channels from "logchannels", standard error with the "stderr" option), then
// the login name and password from "user" and "password". False only when no
// configuration file was found.
bool LoadConfigAndLog(CClientContext* context);

}  // namespace qn
