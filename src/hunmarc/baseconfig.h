// The base of the line-oriented configuration parsers of the export: the
// current line with its number, the keyword matcher that classifies a line and
// finds the value after its keyword, the error report, and the code-set names
// such a configuration may give.
//
// TLineType is the parser's enumeration of line kinds; TData is the parser's
// data part, which this base derives from so that it comes first in the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qn {

// The code of a code-set name ("ISO2" 2, "852" 3, "Utf-8" 4 ...), compared
// without regard to case; 0 for "invalid" and for every name it does not know.
int ExportCodeSetCode(std::string_view name);

template <typename TLineType, typename TData>
class TBaseConfig : public TData {
 public:
  // One keyword of a parser's table: the text a line must start with (matched
  // with case, for exactly its own length) and the kind of line it makes.
  struct TKeyword {
    const char* text;
    TLineType type;
  };

  TBaseConfig() = default;
  TBaseConfig(const TBaseConfig&) = delete;
  TBaseConfig& operator=(const TBaseConfig&) = delete;
  virtual ~TBaseConfig() = default;

  // Parses `line` (set together with `lineNumber` through SetLine).
  virtual int ParseLine() = 0;
  // The check run before a new block opens; false when the open block is empty.
  virtual bool CheckEnd() = 0;
  // Receives each error: its code, the offending text and the line number.
  // The base does nothing; a parser that must show errors overrides it.
  virtual void Error(int code, const std::string& text, int line_number) {
    (void)code;
    (void)text;
    (void)line_number;
  }
  // The option dependencies a parser applies once all lines are read.
  virtual void ApplyDefaults() {}
  // The code of a code-set name; see ExportCodeSetCode.
  virtual int FindCodeSet(const std::string& name) { return ExportCodeSetCode(name); }

  // Makes `text` the current line.
  void SetLine(std::string text, int number) {
    line = std::move(text);
    lineNumber = number;
    lineValue.clear();
  }

  // The code set of a "Kodkeszlet:" line; 3 (code page 852) until one is given.
  int32_t configCodeSet = 3;
  std::string line;
  int32_t lineNumber = 0;
  // The text after the keyword that the current line matched.
  std::string lineValue;
  // The code of the last error reported; 0 while none was.
  int32_t lastError = 0;

 protected:
  // The first keyword of the table, in its order, that the current line starts
  // with; `lineValue` becomes the rest of the line. No keyword: `fallback`, and
  // `lineValue` is the whole line.
  TLineType MatchKeyword(const TKeyword* table, size_t count, TLineType fallback) {
    for (size_t i = 0; i < count; ++i) {
      std::string_view keyword(table[i].text);
      if (line.compare(0, keyword.size(), keyword) == 0 && line.size() >= keyword.size()) {
        lineValue = line.substr(keyword.size());
        return table[i].type;
      }
    }
    lineValue = line;
    return fallback;
  }

  // Keeps the code in `lastError` and hands the error to Error.
  void Report(int code, const std::string& text, int line_number) {
    lastError = code;
    Error(code, text, line_number);
  }
};

}  // namespace qn
