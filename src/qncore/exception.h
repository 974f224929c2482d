// The exception classes of the client library. `quenrel_exception` is the
// library's error (an error code, a second value, the place of the throw, a
// ready-made ISO 8859-2 text, a quiet flag and an optional record reference);
// `runtime_exception` is one for a failure of the operating system, named by
// its error number. `break_exception` and `signal_exception` are not errors and
// deliberately not std::exceptions: they unwind a manager's function when its
// queue is broken or a signal arrives, past every `catch (std::exception&)`.
//
// The catch ladders name them in this order: break_exception, signal_exception,
// network_exception, runtime_exception, quenrel_exception, then the standard
// exceptions.
#pragma once

#include <exception>
#include <string>

#include "common/dref.h"
#include "qncore/bytes.h"

namespace qn {

// Library error codes that select a text of their own.
inline constexpr int errOther = 208;
inline constexpr int errBadPacket = 216;
inline constexpr int errUnwanted = 217;

// An empty base that forbids assignment; copying stays allowed.
class nonassignable {
 protected:
  nonassignable() = default;
  nonassignable(const nonassignable&) = default;
  nonassignable& operator=(const nonassignable&) = delete;
  ~nonassignable() = default;
};

class quenrel_exception : public std::exception, public nonassignable {
 public:
  // No extra text, no record reference.
  quenrel_exception(int code, int value, const char* source_file, int line, bool quiet);
  // An extra text (ISO 8859-2), value 0.
  quenrel_exception(const std::string& extra_text, int code, const char* source_file, int line,
                    bool quiet);
  // Every field: the form the error answers of the server are built with. A
  // null or null-valued record reference is stored as six zero bytes and not
  // shown.
  quenrel_exception(int code, int value, const std::string& extra_text, const Dref* dref,
                    const char* source_file, int line, bool quiet);
  // Built from a server error answer (its payload as a checked view): the error
  // code, text and record of an saError, the error code and text of an
  // apQCompileError, 201 for saNoMem, 208 for any other answer; value 0. Defined
  // with the line errors (stdmod/srverr.cpp).
  quenrel_exception(ByteView answer, const char* source_file, int line, bool quiet);
  quenrel_exception(const quenrel_exception&) = default;
  ~quenrel_exception() override = default;

  // The text, ISO 8859-2.
  const char* what() const noexcept override { return text_.c_str(); }
  int code() const { return code_; }
  int value() const { return value_; }
  bool is_quiet() const { return quiet_ != 0; }
  const char* source_file() const { return source_file_; }
  int line() const { return line_; }
  const Dref& dref() const { return dref_; }

 private:
  const char* source_file_;
  int line_;
  int code_;
  int value_;
  std::string text_;
  uint8_t quiet_;
  Dref dref_;
};

class runtime_exception : public quenrel_exception {
 public:
  // error_number is an errno value; it is also the code.
  runtime_exception(int error_number, const char* source_file, int line, bool quiet);
  runtime_exception(const runtime_exception&) = default;
  ~runtime_exception() override = default;

  // "runtime_exception [<system text>]" and the place of the throw.
  const char* what() const noexcept override { return message_.c_str(); }
  // The operating system's text for the error number, as one line.
  const std::string& code_text() const { return code_text_; }

 private:
  std::string message_;
  std::string code_text_;
};

class break_exception : public nonassignable {
 public:
  break_exception() = default;
  break_exception(const break_exception&) = default;
  virtual ~break_exception() = default;
  const char* what() const noexcept { return "break_exception"; }
};

class signal_exception : public nonassignable {
 public:
  // reason: the first argument of the cmSignal event.
  explicit signal_exception(int reason);
  signal_exception(const signal_exception&) = default;
  virtual ~signal_exception() = default;
  // "signal_exception [<reason>]".
  const char* what() const noexcept { return text_.c_str(); }
  int reason() const { return reason_; }

 private:
  int reason_;
  std::string text_;
};

}  // namespace qn
