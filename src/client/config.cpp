// Reading the configuration files and the start-up settings.
#include "client/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

#include "client/cmdline.h"
#include "client/log.h"
#include "platform/environment.h"
#include "platform/folders.h"
#include "platform/program_path.h"
#include "qncore/codeset.h"
#include "qncore/console.h"
#include "qncore/strings.h"

namespace qn {

namespace {

// Reads "key = value" settings and takes the program to the point where its log is open.
// LoadConfigAndLog drives the work: LoadConfigFiles fills the context's map through
// ReadConfigFile, and the getters then serve the log's path, level and channels from that map. The
// configuration must therefore be read before OpenLog is called. The "loglevel" and "stderr"
// options of the command line win over the configured values.
QN_LOG_WRITER(LogConfig, kLogChannelClient, L"CONFIG")
QN_LOG_WRITER(LogQnClient, kLogChannelClient, L"QNCLIENT")

constexpr int32_t kDefaultLogChannels = 0x10100100;

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name; adding the slash would turn it into a path at the root.
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Keys whose values are secrets: every key that contains "pass" (the server's
// "password", the gateway's "z39pass", ...).
bool IsSecretKey(const std::string& key) { return key.find("pass") != std::string::npos; }

// Configuration files, paths and the command line are in the console's code set.
std::wstring W(const std::string& console_text) { return ConsoleToWide(console_text); }

void TrimBoth(std::string& s, const char* set) {
  TrimLeft(s, set);
  TrimRight(s, set);
}

// Reads hexadecimal digits, saturating at 0xFFFFFFFF; false when there is none.
bool ReadHexSaturating(const std::string& digits, uint32_t* out) {
  uint64_t v = 0;
  size_t n = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    v = v * 16 + static_cast<uint64_t>(d);
    // The cap after each digit keeps v * 16 + 15 inside 64 bits: "1FFFFFFFF" ends as 0xFFFFFFFF.
    if (v > 0xFFFFFFFFu) v = 0xFFFFFFFFu;
    ++n;
  }
  // The digit count, not v, tells "no digits" from a real zero. Text after the digits is ignored,
  // so "1Gz" gives 1.
  if (n == 0) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

bool ReadConfigFile(ConfigMap& map, const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  try {
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
      // A byte order mark (editors on Windows write one before UTF-8 text)
      // would otherwise become part of the first line's key.
      if (first) DropByteOrderMark(line);
      first = false;
      if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows line end
      // The test sees the untrimmed line, so " #a=1" is not a comment and stores the key "#a".
      if (line.empty() || line[0] == '#') continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq);
      // With nothing after the "=", eq + 1 equals the line's length, and substr gives an empty
      // value, which is stored.
      std::string value = line.substr(eq + 1);
      TrimBoth(key, " \t");
      TrimBoth(value, " \t\r");
      // Blanks were trimmed before this, so those inside the quotes survive: "\" a \"" keeps both
      // of its blanks. A value that is one lone quote matches at both ends and becomes empty.
      if (!value.empty() && value.front() == '"' && value.back() == '"') TrimBoth(value, "\"");
      // Must come before IsSecretKey, which looks for lower-case "pass"; otherwise the value of a
      // key written "Password" would be logged.
      key = ToLower(key);
      map[key] = value;
      // Asking first spares the conversions to wide text for each line when level 5 is off.
      if (LogWriterEnabled(5))
        LogConfig(5, L"'%s' = '%s'\n", W(key).c_str(), IsSecretKey(key) ? L"****" : W(value).c_str());
    }
  } catch (const std::exception&) {
    return false;
  }
  // The loop ends with the fail bit set even after a complete read; the bad bit is what marks a
  // read error.
  return !in.bad();
}

bool LoadConfigFiles(CClientContext* context) {
  std::string folder = port::ProgramFolder();
  std::string path = JoinPath(folder, context->program_name + ".cfg");
  bool loaded = false;
  if (port::IsFile(path)) {
    // A file that is there but cannot be read (its permissions, no descriptor
    // left) ends the step like a missing one: running on with every setting at
    // its default would listen and authenticate as nobody configured.
    errno = 0;
    if (!ReadConfigFile(context->config, path)) {
      // Copied at once, because the log calls below may change errno.
      const int error = errno;
      LogConfig(3, L"cfg: %s [%s]\n", W(path).c_str(), L"nem olvasható");
      LogConfig(1, L"cfg nem olvasható (%s): %S (%d)\n", W(path).c_str(),
                error ? std::strerror(error) : "?", error);
      return false;
    }
    loaded = true;
  }
  LogConfig(3, L"cfg: %s [%s]\n", W(path).c_str(), loaded ? L"betöltve" : L"nincs");
  if (!loaded) {
    LogConfig(1, L"cfg nem található (%s)\n", W(context->program_name).c_str());
    return false;
  }
  // A missing network file is no failure here: the base name then stays as it was. When found, the
  // full path overwrites the base name this line builds from, so the step suits one call per
  // context.
  std::string network = JoinPath(folder, context->network_config_name + ".cfg");
  if (port::IsFile(network)) {
    context->network_config_name = network;
    LogConfig(3, L"cfg: %s [%s]\n", W(network).c_str(), L"betöltve");
  }
  return true;
}

std::string GetConfigString(const std::string& key, const std::string& default_value,
                            const CClientContext* context) {
  auto it = context->config.find(ToLower(key));
  return it == context->config.end() ? default_value : it->second;
}

int32_t GetConfigInt(const std::string& key, int32_t default_value,
                     const CClientContext* context) {
  std::string text = GetConfigString(key, "", context);
  if (text.empty()) return default_value;
  // "0x" alone is too short for this branch and reads as decimal 0, while "0xg" enters it and
  // gives the default.
  if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    uint32_t v = 0;
    if (!ReadHexSaturating(text.substr(2), &v)) return default_value;
    return static_cast<int32_t>(v);
  }
  return ReadDecimalSaturating(text);
}

int32_t GetConfigIntClamped(const std::string& key, int32_t default_value, int32_t minimum,
                            int32_t maximum, const CClientContext* context) {
  // The default passes through the limits as well.
  int32_t v = GetConfigInt(key, default_value, context);
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return v;
}

std::string GetLogFilePath(const CClientContext* context) {
  std::string path = GetConfigString("logfile", "", context);
  if (path == "stderr") return path;
  if (path.empty()) {
    path = GetConfigString("logpath", "stderr", context);
    if (path == "stderr") return path;
    // Trailing separators go before one is added: "/var/log/" with the instance name "app" gives
    // "/var/log/app_log.txt".
    TrimRight(path, "/\\");
    path += "/" + context->instance_name + "_log.txt";
  }
  // Expanded before the test for a leading slash, since a reference at the front may turn into an
  // absolute path.
  path = port::ExpandEnvironment(path);
  if (!path.empty() && path[0] != '/') {
    std::string app_data = GetAppDataFolder();
    if (!app_data.empty()) path = JoinPath(app_data, path);
  }
  size_t slash = path.rfind('/');
  // A slash at position 0 means the file lies in the root, where there is no folder to create.
  if (slash != std::string::npos && slash > 0) {
    std::string folder = path.substr(0, slash);
    if (!port::IsFolder(folder)) port::CreateFolderPath(folder);
  }
  return path;
}

bool LoadConfigAndLog(CClientContext* context) {
  if (!LoadConfigFiles(context)) return false;
  std::string path = GetLogFilePath(context);
  // The option's validator allows 1 to 6 and its number is used as it is; the key is held to 0 to
  // 5, with 1 as the default.
  int level = HasOption("loglevel", *context) ? GetOptionInt("loglevel", *context)
                                              : GetConfigIntClamped("loglevel", 1, 0, 5, context);
  // The cast back to unsigned restores the bits of a mask such as 0xFFFFFFFF, which GetConfigInt
  // returns as -1.
  uint32_t channels = static_cast<uint32_t>(GetConfigInt("logchannels", kDefaultLogChannels, context));
  if (HasOption("stderr", *context)) path = "stderr";
  OpenLog(level, path.c_str(), channels, context->log_flags & ~kLogOpenKeepBuffering);

  std::string command_line;
  for (const std::string& arg : GetProcessArguments()) {
    if (!command_line.empty()) command_line += ' ';
    command_line += arg;
  }
  LogQnClient(0, L"Program: '%s'\n", W(command_line).c_str());
  if (path != "stderr") LogQnClient(0, L"Log file: %s\n", W(path).c_str());

  // The map holds text in the console's code set, but the context keeps both login fields in the
  // server's internal code, so each goes through wide text.
  context->login_user = WStrToInternal(W(GetConfigString("user", "dbclient", context)));
  context->password = WStrToInternal(W(GetConfigString("password", "", context)));
  return true;
}

}  // namespace qn
