// Environment variables and their expansion.
#include "platform/environment.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace qn::port {

namespace {
// getenv and setenv are not safe against each other; our own calls take turns.
std::mutex g_env_mutex;

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
}  // namespace

std::optional<std::string> GetEnv(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied while the lock is held, since a later setenv or unsetenv may invalidate the pointer
  // from getenv.
  return std::string(value);
}

bool SetEnv(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  // The final 1 makes setenv replace an existing value.
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool UnsetEnv(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_env_mutex);
  return ::unsetenv(name.c_str()) == 0;
}

std::string ExpandEnvironment(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '%') {
      const size_t close = text.find('%', i + 1);
      // An empty name is no reference: in "%%A%" the first '%' is copied as text, and the second
      // then opens "%A%".
      if (close != std::string_view::npos && close > i + 1) {
        // A reference to a variable that is not set is kept whole.
        auto value = GetEnv(std::string(text.substr(i + 1, close - i - 1)));
        // The value is appended without being scanned again, so references inside it stay
        // unexpanded.
        out += value ? *value : std::string(text.substr(i, close - i + 1));
        i = close + 1;
        continue;
      }
    } else if (c == '$' && i + 1 < text.size() && IsNameStart(text[i + 1])) {
      // The longest run of name characters counts: "$HOMEDIR" looks up HOMEDIR and never falls
      // back to HOME, while "$A-1" looks up A.
      size_t end = i + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      if (auto value = GetEnv(std::string(text.substr(i + 1, end - i - 1)))) {
        out += *value;
        i = end;
        continue;
      }
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    // Ordinary characters land here, as does a '%' without a partner or a '$' with no name after
    // it; scanning resumes at the next character.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace qn::port
