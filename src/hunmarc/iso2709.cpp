// The ISO 2709 writer of the HunMARC record: leader, directory, fields with
// their terminators and the record terminator, in one byte string. The texts
// go out as they stand, in the record's encoding.
#include <cstdio>
#include <cstring>

#include "client/log.h"
#include "hunmarc/hunmarc_record.h"

namespace qn {

namespace {

constexpr char kFieldTerminator = 0x1E;
constexpr char kSubfieldDelimiter = 0x1F;
constexpr char kRecordTerminator = 0x1D;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kMaxFieldLength = 9999;    // 4 digits, terminator included
constexpr size_t kMaxRecordLength = 99999;  // 5 digits; bounds base and starts too

// Writes value as `width` decimal digits with leading zeros at out.
void PutDigits(char* out, int width, size_t value) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// A record the format cannot hold is not written at all: a cut record would
// pass for a whole one.
template <typename... Args>
void Refuse(const wchar_t* format, Args... args) {
  LogChannel(kLogChannelClient, L"HUNMARK", 1, format, args...);
}

}  // namespace

std::string THunMarcRecord::ToIso2709() const {
  size_t entries = 0;
  for (const auto& [tag, list] : fields) {
    if (list.empty()) continue;
    if (tag < 0 || tag > 999) {
      Refuse(L"ISO 2709: tag %d cannot be written, record not sent\n", tag);
      return std::string();
    }
    entries += list.size();
  }

  // The directory is written over placeholders once each field's length is known.
  std::string out(kHunMarcLeaderSize + kDirectoryEntrySize * entries, '\0');
  size_t entry = 0;
  size_t start = 0;
  for (const auto& [tag, list] : fields) {
    for (const THunMarcField& field : list) {
      const size_t begin = out.size();
      // The directory terminator before the first field, else the previous
      // field's terminator: either way one byte that counts for this field.
      out += kFieldTerminator;
      out += field.text;
      for (const THunMarcSubfield& sf : field.subfields) {
        out += kSubfieldDelimiter;
        out += sf.code;
        out += sf.text;
      }
      const size_t length = out.size() - begin;
      if (length > kMaxFieldLength) {
        Refuse(L"ISO 2709: field %03d is %u bytes long (at most %u), record not sent\n", tag,
               static_cast<unsigned>(length), static_cast<unsigned>(kMaxFieldLength));
        return std::string();
      }
      if (out.size() + 2 > kMaxRecordLength) {
        Refuse(L"ISO 2709: record longer than %u bytes at field %03d, record not sent\n",
               static_cast<unsigned>(kMaxRecordLength), tag);
        return std::string();
      }
      char* dir = out.data() + kHunMarcLeaderSize + kDirectoryEntrySize * entry;
      PutDigits(dir, 3, static_cast<size_t>(tag));
      PutDigits(dir + 3, 4, length);
      PutDigits(dir + 7, 5, start);
      start += length;
      ++entry;
    }
  }
  out += kFieldTerminator;
  out += kRecordTerminator;

  char head[kHunMarcLeaderSize];
  std::memcpy(head, leader, kHunMarcLeaderSize);
  PutDigits(head + 12, 5, kHunMarcLeaderSize + kDirectoryEntrySize * entries + 1);
  PutDigits(head, 5, out.size());
  std::memcpy(out.data(), head, kHunMarcLeaderSize);
  return out;
}

}  // namespace qn
