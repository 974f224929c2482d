// Console output: bytes to standard output and standard error, written whole.
#pragma once

#include <string_view>

namespace qn::port {

// Writes all the bytes to a descriptor, going on after partial writes and
// interruptions. False (errno set) when the descriptor refuses them.
bool WriteAll(int fd, std::string_view bytes);
bool WriteStdout(std::string_view bytes);
bool WriteStderr(std::string_view bytes);

}  // namespace qn::port
