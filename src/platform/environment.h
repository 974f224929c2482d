// Environment variables: read, set, remove, and expansion of references to them
// in text ("%NAME%" and "$NAME").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qn::port {

// The variable's value; empty optional when it is not set.
std::optional<std::string> GetEnv(const std::string& name);
// Sets (replacing) or removes a variable. False (errno set) for an invalid name.
bool SetEnv(const std::string& name, const std::string& value);
bool UnsetEnv(const std::string& name);

// Replaces "%NAME%" and "$NAME" (NAME of letters, digits and '_', not starting with
// a digit; between '%' signs any text) by the variable's value. A reference to a
// variable that is not set, and a '%' or '$' that starts no reference, stay as they
// are; scanning goes on after a kept "%NAME%".
std::string ExpandEnvironment(std::string_view text);

}  // namespace qn::port
