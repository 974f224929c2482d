// An environment variable set or cleared for a scope, and put back as it was.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace qn::test {

class ScopedEnv {
 public:
  // Sets the variable to value, or removes it for null.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace qn::test
