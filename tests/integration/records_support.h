// Shared pieces of the record delivery tests: the gateway's options for them
// (the record code set), the sample catalogue's bibliographic records and
// their titles, a strict reading of ISO 2709 into the export's record type,
// the project's record checker over a delivered record, and the real
// command-line tools (yaz-marcdump, xmllint) run with an argument vector on
// files of a private folder. The gateway and the ZOOM client are the shared
// ones (support/gateway_fixture.h, support/zoom_association.h).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cltnet/packet.h"
#include "common/dbdesc.h"
#include "common/dref.h"
#include "hunmarc/clientfill.h"
#include "hunmarc/hunmarc_record.h"
#include "hunmarc/recdiag.h"
#include "lab/lab_record.h"
#include "qncore/codeset.h"
#include "qnsim/catalogue.h"
#include "support/gateway_fixture.h"
#include "support/program_run.h"
#include "support/zoom_association.h"

namespace qn::records {

constexpr int kWait = 20000;  // the longest a tool may take, in ms

// The record syntaxes a client asks for.
inline constexpr const char* kUsmarc = "1.2.840.10003.5.10";
inline constexpr const char* kTextXml = "1.2.840.10003.5.109.10";
inline constexpr const char* kApplicationXml = "1.2.840.10003.5.109.11";
inline constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

// The code sets of delivered records: the z39charset mode and what
// yaz-marcdump calls each.
struct CodeSet {
  int mode;           // z39charset
  int encoding;       // the export's encoding kind
  const char* yaz;    // yaz-marcdump -f
};
inline constexpr CodeSet kCodeSets[] = {
    {0, kHmEncIso2, "iso-8859-2"}, {1, kHmEncAnsel, "marc8"}, {2, kHmEncUtf8, "utf-8"}};
inline const CodeSet& CodeSetOfMode(int mode) { return kCodeSets[mode]; }

// ---------------------------------------------------------------------------
// Files and tools
// ---------------------------------------------------------------------------

// A private folder for the files a test hands to the tools; removed after.
class WorkFolder {
 public:
  WorkFolder() {
    char folder[] = "/tmp/qnz-records-XXXXXX";
    if (mkdtemp(folder)) path_ = folder;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ToolResult {
  int status = -1;     // the exit status, -1 when it did not end
  std::string output;  // standard output and error together
};

// Runs a tool with an argument vector (no shell) and waits for its end.
inline ToolResult RunTool(const WorkFolder& folder, const std::string& program,
                          const std::vector<std::string>& arguments) {
  static int serial = 0;
  const std::string output = folder.path() + "/tool-" + std::to_string(++serial) + ".txt";
  test::ChildProcess child(program, arguments, output);
  ToolResult result;
  if (!child.started()) return result;
  result.status = child.Wait(kWait).value_or(-1);
  result.output = ReadFile(output);
  return result;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of `yaz-marcdump -v` output that are not its usual description of
// a sound record: whatever it says about a record it had to mend or could not
// read (data out of bounds, a missing separator, a premature end, ...).
inline std::vector<std::string> MarcdumpWarnings(const std::string& output) {
  static const char* const kUsual[] = {
      "(Record length ", "(Indicator length ", "(Identifier length ", "(Base address ",
      "(Length data entry ", "(Length starting ", "(Length implementation ",
      "(controlfield: ", "(subfield: "};
  std::vector<std::string> warnings;
  for (const std::string& line : Lines(output)) {
    if (line.empty() || line[0] != '(') {
      if (line.rfind("<!--", 0) == 0) warnings.push_back(line);
      continue;
    }
    bool usual = false;
    for (const char* prefix : kUsual) usual = usual || line.rfind(prefix, 0) == 0;
    // "(Directory offset 24: Tag 001, length 0003, starting 00000)" and
    // "(Tag: 001. Directory offset 24: data-length 3, data-offset 0)".
    if (!usual && line.rfind("(Directory offset ", 0) == 0)
      usual = line.find(": Tag ") != std::string::npos &&
              line.find(", starting ") != std::string::npos;
    if (!usual && line.rfind("(Tag: ", 0) == 0)
      usual = line.find("data-length") != std::string::npos;
    if (!usual) warnings.push_back(line);
  }
  for (const std::string& header : {std::string("(Indicator length          2)"),
                                    std::string("(Identifier length         2)")})
    if (output.find("(Record length") != std::string::npos &&
        output.find(header) == std::string::npos)
      warnings.push_back("missing " + header);
  return warnings;
}

// ---------------------------------------------------------------------------
// The sample catalogue
// ---------------------------------------------------------------------------

struct BibRecord {
  Dref dref{};
  std::string name;        // the reference's text, e.g. "b12"
  std::string title_utf8;  // field 48 of the record, empty when it has none
};

inline std::string Utf8OfInternal(const std::string& text_internal) {
  return WideToUtf8(InternalToWStr(text_internal));
}

// The text of a string field of a record buffer; empty when absent.
inline std::string FieldTextOf(const qnsim::SimRecord& record, unsigned field) {
  LabHandle handle;
  uint8_t* packet = NewPacket(record.buffer.size());
  if (!packet) return "";
  PacketView(packet).PutBytes(0, record.buffer.data(), record.buffer.size());
  if (!lr_attach(&handle, packet)) return "";
  std::string text;
  if (const uint8_t* p = lg_ptr(&handle, field)) {
    const unsigned len = lg_len(&handle, field);
    for (unsigned i = 0; i < len && p[i] != 0; ++i) text.push_back(static_cast<char>(p[i]));
  }
  lr_free(&handle);
  return text;
}

// Every record of the catalogue that the gateway converts (IS_HUNMARK), in
// the order of the server's hit sets.
inline std::vector<BibRecord> BibliographicRecords(const qnsim::Catalogue& catalogue) {
  // The record layer reads fields through the current descriptor.
  const DbDescriptorPtr previous = CurrentDbDescriptor();
  SetCurrentDbDescriptor(std::make_shared<DbDescriptor>(catalogue.descriptor()));
  std::vector<BibRecord> out;
  for (int type = 0; type < 256; ++type) {
    if (!IS_HUNMARK(type)) continue;
    for (const Dref& d : catalogue.OfType(static_cast<uint8_t>(type))) {
      const qnsim::SimRecord* r = catalogue.Find(d);
      if (!r) continue;
      out.push_back({d, DrefText(d), Utf8OfInternal(FieldTextOf(*r, 48))});
    }
  }
  SetCurrentDbDescriptor(previous);
  std::sort(out.begin(), out.end(), [](const BibRecord& a, const BibRecord& b) {
    return qnsim::DrefOrder(a.dref) < qnsim::DrefOrder(b.dref);
  });
  return out;
}

// A PQF query that finds exactly these records by their references: a
// balanced tree of @or over "@attr 1=12 <reference>", so that its depth
// stays small.
inline std::string QueryOfReferences(const std::vector<BibRecord>& records, size_t begin,
                                     size_t end) {
  if (end - begin == 1) return "@attr 1=12 " + records[begin].name;
  const size_t middle = begin + (end - begin) / 2;
  return "@or " + QueryOfReferences(records, begin, middle) + " " +
         QueryOfReferences(records, middle, end);
}

// The words of a text that carry a letter outside ASCII (the Hungarian
// letters the code sets must carry), in UTF-8; ISBD marks and digits aside.
inline std::vector<std::string> AccentedWords(const std::string& text_utf8) {
  std::vector<std::string> words;
  std::string word;
  bool accented = false;
  auto flush = [&] {
    if (accented && !word.empty()) words.push_back(word);
    word.clear();
    accented = false;
  };
  for (size_t i = 0; i < text_utf8.size();) {
    char32_t ch = 0;
    const size_t n = DecodeUtf8(std::string_view(text_utf8).substr(i), ch);
    const bool letter =
        (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= 0xC0 && ch < 0x250);
    if (letter) {
      word.append(text_utf8, i, n);
      accented = accented || ch >= 0x80;
    } else {
      flush();
    }
    i += n ? n : 1;
  }
  flush();
  return words;
}

// Text with the Hungarian (and other Latin-1/Latin-2) accented letters taken
// apart into the base letter and its combining mark, so that composed and
// decomposed renderings of one text compare equal.
inline std::string Decomposed(const std::string& text_utf8) {
  static const std::map<char32_t, std::pair<char32_t, char32_t>> kParts = {
      {0xE1, {'a', 0x301}}, {0xE9, {'e', 0x301}}, {0xED, {'i', 0x301}}, {0xF3, {'o', 0x301}},
      {0xFA, {'u', 0x301}}, {0xF6, {'o', 0x308}}, {0xFC, {'u', 0x308}}, {0x151, {'o', 0x30B}},
      {0x171, {'u', 0x30B}}, {0xC1, {'A', 0x301}}, {0xC9, {'E', 0x301}}, {0xCD, {'I', 0x301}},
      {0xD3, {'O', 0x301}}, {0xDA, {'U', 0x301}}, {0xD6, {'O', 0x308}}, {0xDC, {'U', 0x308}},
      {0x150, {'O', 0x30B}}, {0x170, {'U', 0x30B}}, {0xE4, {'a', 0x308}}, {0xC4, {'A', 0x308}},
      {0x10D, {'c', 0x30C}}, {0x10C, {'C', 0x30C}}, {0x161, {'s', 0x30C}}, {0x160, {'S', 0x30C}},
      {0x17E, {'z', 0x30C}}, {0x17D, {'Z', 0x30C}}, {0x159, {'r', 0x30C}}, {0x11B, {'e', 0x30C}},
      {0xE7, {'c', 0x327}}, {0xF1, {'n', 0x303}}, {0xE8, {'e', 0x300}}, {0xE0, {'a', 0x300}}};
  std::string out;
  for (size_t i = 0; i < text_utf8.size();) {
    char32_t ch = 0;
    const size_t n = DecodeUtf8(std::string_view(text_utf8).substr(i), ch);
    auto it = kParts.find(ch);
    if (it != kParts.end()) {
      AppendUtf8(out, it->second.first);
      AppendUtf8(out, it->second.second);
    } else {
      out.append(text_utf8, i, n ? n : 1);
    }
    i += n ? n : 1;
  }
  return out;
}

// The ASCII part of the decomposed text, for comparing a text with its
// rendering in a code set that lacks some characters: base letters without
// their marks (ISO-8859-2 has no ñ), dashes as '-' (ANSEL writes the en dash
// as '-'; the HunMARC ISO2 exchange code writes it as byte 0x96, which reads
// as U+0096), and nothing else beyond ASCII.
inline std::string BaseLetters(const std::string& text_utf8) {
  const std::string decomposed = Decomposed(text_utf8);
  std::string out;
  for (size_t i = 0; i < decomposed.size();) {
    char32_t ch = 0;
    const size_t n = DecodeUtf8(std::string_view(decomposed).substr(i), ch);
    if (ch == 0x2013 || ch == 0x2014 || ch == 0x96)
      out.push_back('-');
    else if (ch < 0x80)
      out.push_back(static_cast<char>(ch));
    i += n ? n : 1;
  }
  return out;
}

// ---------------------------------------------------------------------------
// ISO 2709
// ---------------------------------------------------------------------------

// Reads an ISO 2709 record strictly (record length, base address, directory
// entries within the data, field and record terminators); the fault found
// goes to *fault. Subfield codes keep their case.
inline std::optional<CHunMarcRecord> ReadIso2709(const std::string& bytes, std::string* fault) {
  auto fail = [&](const std::string& why) {
    if (fault) *fault = why;
    return std::nullopt;
  };
  auto number = [&](size_t at, size_t width) -> long {
    if (at + width > bytes.size()) return -1;
    long value = 0;
    for (size_t i = at; i < at + width; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return -1;
      value = value * 10 + (bytes[i] - '0');
    }
    return value;
  };
  if (bytes.size() < 26) return fail("shorter than a leader and two terminators");
  if (number(0, 5) != static_cast<long>(bytes.size())) return fail("record length differs");
  const long base = number(12, 5);
  if (base < 25 || base > static_cast<long>(bytes.size()) || (base - 25) % 12 != 0)
    return fail("bad base address");
  if (bytes[base - 1] != '\x1E') return fail("no directory terminator");
  if (bytes.back() != '\x1D') return fail("no record terminator");
  CHunMarcRecord record;
  std::copy(bytes.begin(), bytes.begin() + 24, record.leader);
  long expected_start = 0;
  for (long entry = 24; entry < base - 1; entry += 12) {
    const long tag = number(entry, 3), length = number(entry + 3, 4),
               start = number(entry + 7, 5);
    if (tag < 0 || length < 1 || start < 0) return fail("bad directory entry");
    if (start != expected_start) return fail("fields not in directory order");
    expected_start += length;
    const size_t from = static_cast<size_t>(base + start);
    const size_t to = from + static_cast<size_t>(length);
    if (to >= bytes.size()) return fail("field past the record's end");
    if (bytes[to - 1] != '\x1E') return fail("field without its terminator");
    const std::string data = bytes.substr(from, static_cast<size_t>(length) - 1);
    if (data.find('\x1E') != std::string::npos || data.find('\x1D') != std::string::npos)
      return fail("terminator inside field " + std::to_string(tag));
    THunMarcField& field = THunMarcRecord::NewField(record.FieldsOf(static_cast<int>(tag)));
    if (tag < 10) {
      if (data.find('\x1F') != std::string::npos) return fail("delimiter in a control field");
      field.text = data;
      continue;
    }
    const size_t first = data.find('\x1F');
    field.text = data.substr(0, first);
    if (field.text.size() != 2) return fail("indicators of field " + std::to_string(tag));
    for (size_t at = first; at != std::string::npos;) {
      const size_t next = data.find('\x1F', at + 1);
      const std::string sub = data.substr(at + 1, next == std::string::npos ? next : next - at - 1);
      if (sub.empty()) return fail("subfield without code in " + std::to_string(tag));
      THunMarcSubfield s;
      s.code = sub[0];
      s.text = sub.substr(1);
      field.subfields.push_back(std::move(s));
      at = next;
    }
  }
  if (static_cast<size_t>(base + expected_start + 1) != bytes.size())
    return fail("data beyond the last field");
  return record;
}

// ---------------------------------------------------------------------------
// The record checker
// ---------------------------------------------------------------------------

struct CheckFinding {
  int id = 0;
  int severity = 0;  // 1 and 2 are errors ("Hiba"), 0 and 3 information
  std::string line_utf8;
};

// Runs the project's HunMARC checker over a delivered record in its code set.
inline std::vector<CheckFinding> CheckDelivered(CHunMarcRecord record, int encoding) {
  THunMarcCheckOptions options(0);
  options.encoding = encoding;
  options.detect = 1;
  record.Classify(options);
  std::vector<CheckFinding> out;
  const CHunMarcChecker& checker = record.Checker();
  for (int i = 0; i < MessageCount(checker); ++i) {
    CheckFinding f;
    f.id = MessageId(checker, i);
    const THunMarcMessageDef* def = FindMessageDef(f.id);
    f.severity = def ? def->severity : 0;
    f.line_utf8 = WideToUtf8(Latin2ToWStr(FormatMessage(checker, i)));
    out.push_back(std::move(f));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The gateway
// ---------------------------------------------------------------------------

// The gateway of a record test: records in the code set of z39charset, brief
// log lines; big_set as in GatewayOptions.
inline test::GatewayOptions RecordsGateway(int z39charset, size_t big_set = 0) {
  test::GatewayOptions options;
  options.log_level = 1;
  options.extra_config = "z39charset=" + std::to_string(z39charset) + "\n";
  options.big_set = big_set;
  return options;
}

}  // namespace qn::records
