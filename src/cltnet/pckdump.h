// The packet dump: one packet of the server protocol rendered as wide text for
// the log ("SEND", "SERV" and "REFU" lines of the network core), with the text
// forms of the values that recur in payloads. The dump only reads the packet,
// never past its payload, and keeps no state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/dref.h"
#include "common/fld_type.h"
#include "qncore/bytes.h"

namespace qn {

// Dump flags.
enum PacketDumpFlags : uint32_t {
  kDumpCheckPck = 0x01,      // check readability; add "pck:" item
  kDumpCheckClt = 0x02,      // check readability; add "clt:" item
  kDumpHexCode = 0x04,       // the code in hexadecimal before its name
  kDumpVerbose = 0x08,       // repeated parts in full
  kDumpSkipInternal = 0x10,  // an empty text for the client's internal codes
  kDumpCwiTexts = 0x20,      // 8-bit texts are still CWI and are converted
};

// Fills text (replacing it) with the dump of the packet whose payload pointer
// is given (the header lies in the 16 bytes before it). tag_latin2 may be null.
// Returns true when the text is not empty.
bool QuenrelDumpPacketEx(std::wstring& text, const uint8_t* payload, const char* tag_latin2,
                         uint32_t flags);
// The same dump as ISO 8859-2 text; empty when the dump is empty.
std::string DumpPacketText(const uint8_t* payload, const char* tag_latin2, uint32_t flags);

// The dump of a payload given as bytes (the header's size is the view's size):
// the renderer behind QuenrelDumpPacketEx, also used for the parts of a
// transaction.
std::wstring DumpPayload(ByteView payload, uint32_t flags);

// Value renderers (narrow results are ISO 8859-2 text).
std::string ThName(uint16_t n);
std::string DumpDrefText(const Dref& d);
std::string DfName(uint8_t type);
std::string RtName(uint16_t kind);
std::string LockKindName(uint16_t kind);
std::string FormaText(uint16_t w);
std::string ThPosText(uint16_t w);
std::string QueryItemFlagsText(uint32_t w);
std::string FilterOpName(uint16_t op);
std::wstring QuoteText(std::string_view text_internal);
// A server's text as it stands (or from CWI with kDumpCwiTexts), with control
// bytes written as "\xNN" escapes (LogSafeBytes): the text is the server's,
// and must neither end the log line nor drive a terminal.
std::string PlainText(std::string_view text, uint32_t flags);
std::string LogSafeBytes(std::string_view text_latin2);
std::string DosDateTimeText(uint32_t value);

// Log-message holders.
class PacketHolder {  // a packet dumped verbose with no tag, as ISO 8859-2 text
 public:
  explicit PacketHolder(const uint8_t* payload);
  const char* c_str() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

class DrefHolder {  // a record reference's text form
 public:
  explicit DrefHolder(const Dref& d) : text_(DrefText(d)) {}
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

class DayHolder {  // a day number's text (yyyymmdd)
 public:
  explicit DayHolder(uint32_t day) : text_(DayText(day)) {}
  const char* c_str() const { return text_.c_str(); }

 private:
  std::string text_;
};

// The lines of a PacketHolder's text, empty lines dropped.
std::vector<std::string> PacketLines(const uint8_t* payload);

}  // namespace qn
