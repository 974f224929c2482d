// Texts for the numbers the system meets: the library server's error codes,
// the operating system's error numbers, the program's exit statuses and the
// error codes of network requests. Every text is narrow ISO 8859-2, returned
// as a new string; no function here fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qn {

// A server error code, taken as an unsigned 16-bit number: the table text
// followed by " (", the code and ")" for codes 0 to 161 and 200 to 224, the
// code alone in decimal for any other.
std::string GetErrorText(uint32_t code);

// The text of the server's error answer payload (`saError`): GetErrorText of
// its 16-bit error code at offset 4; "Invalid ExecErr" for no payload or one
// too short to hold the code.
std::string GetExecErrText(const uint8_t* payload, size_t size);

// The system's message for an errno value as one line, or empty when the
// system has none.
std::string GetSystemErrorText(int error_number);

// A system message made one line: carriage returns removed, line feeds turned
// into blanks, trailing blanks cut.
std::string SystemMessageToLine(std::string message);

// The text of a program exit status (a signed 32-bit number); others give
// "hibakód:%u" with the status printed as unsigned.
std::string GetExitCodeText(int32_t status);

// The text of a network request error (129 to 132); others give "hibakód:%u".
std::string GetNetErrorText(uint32_t code);

}  // namespace qn
