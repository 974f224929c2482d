// The payload fields that the packet dump prints after the line head, code by
// code: one-format codes from a table, and the compound dumps of payloads that
// hold records, key searches, queries, filters, locks, transactions, features
// and key lists. Counts and offsets inside a payload are not trusted: every
// read is bounded by the payload and a listing ends where the payload does.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <stdexcept>

#include "cltnet/packet.h"
#include "cltnet/pckdump.h"
#include "cltnet/pckdump_text.h"
#include "cltnet/pcodes.h"
#include "common/dbdesc.h"
#include "common/fld_type.h"
#include "lab/lab_field.h"
#include "lab/lab_record.h"
#include "memrec/memrec.h"
#include "memrec/memrec_errors.h"
#include "memrec/tfield.h"
#include "qncore/codeset.h"
#include "qncore/format.h"

namespace qn::dump {
namespace {

// How one table argument is read and rendered.
enum class K {
  // The S kinds are passed on as Signed, the U kinds as unsigned 64-bit values.
  U8, S8, U16, S16, U32, S32,
  Th, DrefT, Forma, Lock, ThPos, Err, Pkt, Dos,
  IntText, IntText30, Plain, Text, Text10,
  ThList,    // aux: offset of the u16 count; off: the list
  DrefList,  // aux: offset of the u16 count; off: the list
};

// Offsets count from the payload's start, where the packet code fills the first two bytes, so
// fields begin at 2. Only the list kinds read aux; a list entry without it would take the code as
// its count.
struct A {
  K kind;
  uint16_t off;
  uint16_t aux = 0;
};

// The arguments stand in the order of the format's conversions, which need not be their order in
// the payload.
struct OneFormat {
  const wchar_t* format;
  std::vector<A> args;
};

// Turns one table entry into a number, a narrow ISO 8859-2 text or a wide text. Render chooses the
// decoding by that type, so the format string need not tell the two kinds of text apart.
Arg Read(Fields& f, const A& a, uint32_t flags) {
  switch (a.kind) {
    case K::U8: return uint64_t{f.U8(a.off)};
    case K::S8: return Signed{f.S8(a.off)};
    case K::U16: return uint64_t{f.U16(a.off)};
    case K::S16: return Signed{f.S16(a.off)};
    case K::U32: return uint64_t{f.U32(a.off)};
    case K::S32: return Signed{f.S32(a.off)};
    case K::Th: return ThName(f.U16(a.off));
    case K::DrefT: return DumpDrefText(f.DrefAt(a.off));
    case K::Forma: return FormaText(f.U16(a.off));
    case K::Lock: return LockKindName(f.U16(a.off));
    case K::ThPos: return ThPosText(f.U16(a.off));
    case K::Err: return std::string(ErrorName(f.U16(a.off)));
    case K::Pkt: return std::string(PacketName(f.U16(a.off)));
    case K::Dos: return DosDateTimeText(f.U32(a.off));
    case K::IntText: return QuoteText(f.Text(a.off));
    // For a name field of fixed width that may fill all its 30 bytes and then has no NUL of its
    // own.
    case K::IntText30: return QuoteText(f.Text(a.off, 30));
    // Only this kind follows the dump flags, converting from CWI when asked. Text and Text10 take
    // their bytes as ISO 8859-2 whatever the flags are.
    case K::Plain: return PlainText(f.Text(a.off), flags);
    case K::Text: return LogSafeBytes(f.Text(a.off));
    case K::Text10: return LogSafeBytes(f.Text(a.off, 10));
    // The count comes from the packet, so each element is checked against the payload and a count
    // that is too large just ends the list early. With the count at 2 and the list at 4, two
    // elements are read at 4 and 6.
    case K::ThList: {
      std::string out;
      const unsigned n = f.U16(a.aux);
      for (unsigned i = 0; i < n && f.Has(a.off + 2 * i, 2); ++i) {
        if (i) out += ',';
        out += ThName(f.U16(a.off + 2 * i));
      }
      return out;
    }
    // As above, with six bytes for each reference: a list at 6 has its elements at 6, 12, 18.
    case K::DrefList: {
      std::string out;
      const unsigned n = f.U16(a.aux);
      for (unsigned i = 0; i < n && f.Has(a.off + 6 * i, 6); ++i) {
        if (i) out += ',';
        out += DumpDrefText(f.DrefAt(a.off + 6 * i));
      }
      return out;
    }
  }
  return uint64_t{0};
}

// Built once, at the first call, and only read afterwards. A code found here never reaches the
// switch in DumpFields, so a code that needs a compound dump must stay out of the table.
const std::map<uint16_t, OneFormat>& OneFormatTable() {
  static const std::map<uint16_t, OneFormat> table = [] {
    std::map<uint16_t, OneFormat> t;
    // Gives several codes the same format. Adding a code a second time replaces its earlier entry.
    auto add = [&](std::initializer_list<uint16_t> codes, const wchar_t* format, std::vector<A> args) {
      for (uint16_t c : codes) t[c] = OneFormat{format, args};
    };
    add({srThItem}, L"Comm:%S FormaList:%S LockReq:%S ThNum:%S ThCurr:%S RecStr:%s",
        {{K::ThPos, 8}, {K::Forma, 2}, {K::Lock, 4}, {K::Th, 6}, {K::DrefT, 10}, {K::IntText, 16}});
    // The count at 2 is used twice: printed as Num and named as aux of the list that starts at 4.
    add({srThKill}, L"Num:%u ThNums:%S", {{K::U16, 2}, {K::ThList, 4, 2}});
    add({srThItemOp}, L"Comm:%u ThNum:%S DrefNum:%u Drefs:%S",
        {{K::U16, 4}, {K::Th, 2}, {K::U16, 6}, {K::DrefList, 8, 6}});
    add({srThThOp}, L"Comm:%u FormaList:%S NewTh:%u ThNum:%S Num:%u ThNum2:%S",
        {{K::U16, 4}, {K::Forma, 6}, {K::S16, 8}, {K::Th, 2}, {K::S16, 10}, {K::ThList, 12, 10}});
    add({srThNew}, L"FormaList:%S DrefNum:%u Drefs:%S", {{K::Forma, 2}, {K::U16, 4}, {K::DrefList, 6, 4}});
    add({srThLimit}, L"FormaList:%S ThNum:%S", {{K::Forma, 4}, {K::Th, 2}});
    add({srThGetInfo, srThIndexFile}, L"ThNum:%S", {{K::Th, 2}});
    // A signed byte under %u: a life of -1 is printed as 4294967295. The other S kinds paired with
    // %u behave the same way.
    add({srThLife}, L"ThLife:%u ThNum:%S", {{K::S8, 4}, {K::Th, 2}});
    add({srThProj}, L"%S", {{K::DrefT, 4}});
    add({srThSort}, L"FormaList:%S Dref:%S ThNum:%S", {{K::Forma, 2}, {K::DrefT, 4}, {K::Th, 10}});
    add({srSetThOwner}, L"ThNum:%S UserDref:%S SpecUser:%u", {{K::Th, 2}, {K::DrefT, 6}, {K::U32, 12}});
    add({srThLifeEx}, L"ThNum:%S ThLife:%u", {{K::Th, 2}, {K::S8, 4}});
    // The ten-byte name at 2 ends where the date at 12 begins, so Text10 keeps a full-length name
    // from running into the date.
    add({srReadMod, srAskMod}, L"ModName:%S ModDate:%S ModSize:%u", {{K::Text10, 2}, {K::Dos, 12}, {K::U32, 16}});
    add({srDelProg}, L"Check:%u UpsExit:%u", {{K::U32, 2}, {K::U16, 6}});
    // The 30 bytes from 8 end at 38, where UserNum is read; the limit keeps that byte out of the
    // name.
    add({srLogIn}, L"UserDref:%S UserName:%s UserNum:%u", {{K::DrefT, 2}, {K::IntText30, 8}, {K::U8, 38}});
    // The text at 14 is printed last although the receivers' count at 134 and their list at 136
    // lie behind it in the payload.
    add({srSendMsg, srPostMessage, apSendMsg}, L"MsgDref:%S SendDref:%S ToNum:%u ToDref:%S Text:%s",
        {{K::DrefT, 2}, {K::DrefT, 8}, {K::U16, 134}, {K::DrefList, 136, 134}, {K::IntText, 14}});
    add({srTest}, L"Size:%u Sum:%u", {{K::U16, 2}, {K::U32, 4}});
    add({srSrvInfo}, L"Command:%u Param:%u Str:%s", {{K::U16, 2}, {K::U16, 4}, {K::IntText, 6}});
    add({srKillPck}, L"packetid:%u", {{K::U16, 2}});
    add({srQCompile}, L"QRun:%u QSize:%u QStr:%s", {{K::U16, 2}, {K::U16, 4}, {K::IntText, 6}});
    add({srQNop, apQNop}, L"Ptr:%08X", {{K::U32, 2}});
    add({srNotice}, L"Type:%u Flags:%u Size:%u Text:%S", {{K::U32, 2}, {K::U32, 6}, {K::U16, 10}, {K::Plain, 12}});
    add({srProgOutRequest}, L"ClientId:%u ClientFlags:%u", {{K::U16, 2}, {K::U32, 4}});
    add({srSetChatUser}, L"Active:%u UserDref:%S UserName:%s", {{K::S16, 2}, {K::DrefT, 4}, {K::IntText, 10}});
    add({srStoreSet, srLoadSet}, L"Record:%S Fld:%u ThNum:%S Flags:%u",
        {{K::DrefT, 4}, {K::U16, 10}, {K::Th, 12}, {K::U16, 2}});
    add({srReadFile, apReadFile}, L"Name:%S Size:%u Flags:%08X Date:%S ErrNo:%S Current:%u Total:%u",
        {{K::Text, 20}, {K::U32, 4}, {K::U32, 8}, {K::Dos, 12}, {K::Err, 2}, {K::U16, 16}, {K::U16, 18}});
    add({srEnvelope, apEnvelope}, L"Flags:%08X Crc32:%08X Size=%u BlobSize=%u Reserved=%u",
        {{K::U32, 2}, {K::U32, 6}, {K::U16, 10}, {K::U16, 12}, {K::U32, 14}});
    add({srReadRec}, L"Dref:%S Forma:%S LockReq:%S AccessCode:%04X VfldDref:%S",
        {{K::DrefT, 4}, {K::Forma, 12}, {K::Lock, 10}, {K::U16, 2}, {K::DrefT, 14}});
    add({srDelRec}, L"Dref:%S Check:%u", {{K::DrefT, 2}, {K::S16, 8}});
    add({srIdxInfo}, L"IndexFile:%u", {{K::S16, 2}});
    // The single byte at 8 puts the fields after it at odd offsets, so they must be read bytewise
    // through Fields and not through a struct.
    add({srGetExpPerc}, L"IndexFile:%S FormaLista:%S Percent:%u Before:%u After:%u Dupl:%u",
        {{K::Th, 2}, {K::Forma, 11}, {K::S16, 9}, {K::S16, 4}, {K::S16, 6}, {K::S8, 8}});
    // The same layout with the connected hit set inserted at 4: the index file stays at 2 and the
    // other offsets are two higher than in srGetExpPerc.
    add({srGetExpConnPerc}, L"ConnTh:%S IndexFile:%S FormaLista:%S Percent:%u Before:%u After:%u Dupl:%u",
        {{K::Th, 4}, {K::Th, 2}, {K::Forma, 13}, {K::S16, 11}, {K::S16, 6}, {K::S16, 8}, {K::S8, 10}});
    add({apThNew, apThMod}, L"ThNum:%S ThSize:%u", {{K::Th, 2}, {K::U32, 4}});
    add({apThInfo}, L"ThNum:%S Num:%u", {{K::Th, 2}, {K::U16, 4}});
    add({apModBody, apModTbl}, L"Size:%u", {{K::U16, 2}});
    add({apSrvInfo}, L"UserNo:%u AskTime:%S CompTime:%S EndTime:%S",
        {{K::U16, 2}, {K::Text, 4}, {K::Text, 32}, {K::Text, 18}});
    add({apWinModule}, L"ModName:%S ModDate:%S Size:%u SumSize:%u Num:%u SumNum:%u",
        {{K::Text10, 16}, {K::Dos, 12}, {K::U16, 6}, {K::U32, 8}, {K::U16, 2}, {K::U16, 4}});
    add({apChatUsers}, L"%S", {{K::Plain, 2}});
    add({apQCompileError}, L"ErrNo:%S ErrPos:%u ErrLine:%u ErrCol:%u ErrorText:%S",
        {{K::Err, 2}, {K::U16, 8}, {K::U16, 4}, {K::U16, 6}, {K::Plain, 10}});
    add({apMailNotification}, L"MailFlags:%08X MailCount:%u MessageDref:%S Originator:%S Tema:%s",
        {{K::U32, 2}, {K::U32, 6}, {K::DrefT, 10}, {K::DrefT, 16}, {K::IntText, 22}});
    add({apRecStr}, L"LockRes:%S LockReq:%S ThNum:%S ThSize:%d ThComms:%S Dref:%S Str:%s",
        {{K::Err, 4}, {K::Lock, 6}, {K::Th, 8}, {K::S32, 10}, {K::ThPos, 14}, {K::DrefT, 16}, {K::IntText, 22}});
    add({apNewRec}, L"Dref:%S LockRes:%S ReqComm:%S", {{K::DrefT, 6}, {K::Err, 4}, {K::Pkt, 2}});
    add({apWorkSt}, L"Done:%u Good:%u", {{K::U32, 2}, {K::U32, 6}});
    add({apIdxInfo}, L"IndexFile:%S IdxType:%04X KeyNum:%u Name:%S",
        {{K::Th, 2}, {K::U16, 4}, {K::U32, 6}, {K::Plain, 10}});
    add({apCountKeys}, L"KeyNum:%d", {{K::S32, 2}});
    // These have nothing to print but their name. The empty format still counts as a dump of their
    // own, which keeps DumpPayload from adding the hexadecimal words.
    for (uint16_t c : {xxContOp, xxThProj, srLogOut, srProgExist, xxGetWinMod, xxInternalRequest,
                       xxDestroyRequest, srGetChatUsers, srSenderUnl, _srFlushDb, _srFlushJournal,
                       xxContSrch, xxGetProjKey, xxFindProjR, xxFind, xxFindKapcs, xxContExp,
                       apModOk, apOk})
      t[c] = OneFormat{L"", {}};
    return t;
  }();
  return table;
}

std::wstring RenderOne(Fields& f, const OneFormat& one, uint32_t flags) {
  std::vector<Arg> args;
  args.reserve(one.args.size());
  for (const A& a : one.args) args.push_back(Read(f, a, flags));
  return Render(one.format, args);
}

// --- Compound dumps ---------------------------------------------------------

// Gives every password field of a record, and of the records in its
// sub-record fields, a masked value before the record is shown: a password
// that holds a line break spans several lines of the record's text, and the
// text's own mask covers only the first.
void HidePasswords(MemRec& record) {
  // Kept in the internal code set because the fields store their texts in it.
  static const std::string kHidden = WStrToInternal(L"<****>");
  for (const auto& [n, entry] : record.fields()) {
    IField* field = entry.field.get();
    // The record's text marks a changed field: the mask changes none.
    const bool modified = field && field->IsModified();
    if (auto* group = dynamic_cast<TFieldSubRec*>(field); group && group->Count() > 0) {
      // The elements are masked in a separate vector and then set back, since the change would
      // otherwise not reach the group. The recursion covers groups within groups, whatever the
      // group's own name is.
      std::vector<MemRec> elements = group->elements();
      for (MemRec& element : elements) HidePasswords(element);
      group->SetElements(std::move(elements));
    } else if (record.FieldName(n) != L"JELSZO") {
      // Nothing was changed in this field, so the restoring step at the loop's end can be skipped
      // too.
      continue;
    } else if (auto* one = dynamic_cast<TFieldCStr*>(field); one && one->present()) {
      // Only a value that is there is replaced; an absent password stays absent in the dump.
      one->SetValue(kHidden);
    } else if (auto* many = dynamic_cast<TFieldCStrArr*>(field); many && many->Count() > 0) {
      // One mask for each element keeps the number of values visible.
      many->SetElements(std::vector<std::string>(static_cast<size_t>(many->Count()), kHidden));
    }
    // Takes back the changed mark that the masking set. A field already marked before keeps its
    // mark.
    if (field && !modified) field->TakeModified();
  }
}

// Prints the buffer's fixed head, then its own text, then the typed record when verbose. Offsets
// count from the start of f, so it serves a whole packet as well as a record embedded in a query
// item.
void RecordBuffer(std::wstring& out, Fields& f, bool verbose) {
  out += Render(L"Dref:%S LockReq:%S LockRes:%S ReqComm:%S CurrSize:%u Bits:%04X ThNum:%S ThSize:%u "
                L"ThComms:%S FldNum:%u FixNum:%u Version:%u",
                {DumpDrefText(f.DrefAt(6)), LockKindName(f.U16(14)), std::string(ErrorName(f.U16(12))),
                 std::string(PacketName(f.U16(2))), uint64_t{f.U16(4)}, uint64_t{f.U16(16)},
                 ThName(f.U16(22)), uint64_t{f.U32(24)}, ThPosText(f.U16(28)), uint64_t{f.U8(31)},
                 uint64_t{f.U8(32)}, uint64_t{f.U32(18)}});
  if (f.U16(16) & 0x40) {
    // The text lies behind the record data, whose size is the word at 4: with a size of 100 it
    // starts at 130.
    out += L"\nRecStr:" + QuoteText(f.Text(30 + size_t{f.U16(4)}));
  }
  if (verbose) {
    // The record as a typed record: a copy of the payload goes into a handle,
    // which checks it (a refused buffer leaves the handle empty).
    try {
      const ByteView payload = f.view();
      // The typed record works on a copy, so masking its passwords leaves the packet being dumped
      // unchanged.
      uint8_t* copy = NewPacket(payload.size());
      if (!copy) throw std::bad_alloc();
      PacketView(copy).PutBytes(0, payload.data(), payload.size());
      LabHandle h;
      lr_attach(&h, copy);
      MemRec record(h);
      // Has to come before ToText: the later pass over the finished text masks only up to a line's
      // end.
      HidePasswords(record);
      out += L"\n" + record.ToText(0);
    } catch (const memrec_exception&) {
      // Caught here rather than in QuenrelDumpPacketEx, which would throw away the head already
      // written. ToText finishes before anything is appended, so no half record precedes this
      // message.
      out += Render(L"memrec_exception (%S)", {DumpDrefText(f.DrefAt(6))});
    } catch (const std::exception& e) {
      out += Render(L"std::exception [%S] (%S)", {std::string(e.what()), DumpDrefText(f.DrefAt(6))});
    }
  }
}

bool IsDrefIndex(const DbDescriptor* d, unsigned x) {
  // The range is tested before the row is fetched. Without a descriptor the answer is false, and
  // SearchRequest then reads the value as text.
  if (!d || x < d->first_index || x >= d->first_index + d->index_count) return false;
  const IndexRow* row = d->Index(x);
  return row && row->key_type == kDrefIndexKeyType;
}

bool IndexTakesRawText(const DbDescriptor* d, unsigned x) {
  if (!d || x < d->first_index || x >= d->first_index + d->index_count) return false;
  const IndexRow* row = d->Index(x);
  return row && (row->flags & 0x04);
}

void SearchRequest(std::wstring& out, Fields& f) {
  out += Render(L"FormaList:%S LockReq:%S NeedTh:%u MaxNum:%u KeyNum:%u ",
                {FormaText(f.U16(4)), LockKindName(f.U16(6)), uint64_t{f.U8(11)}, uint64_t{f.U16(8)},
                 uint64_t{f.U16(60)}});
  std::string types;
  // Up to 38 record types, one byte each, end at 255 or at offset 60. The short-read test stops
  // the list when the payload ends inside it.
  for (size_t off = 22; off < 60; ++off) {
    const uint8_t t = f.U8(off);
    if (t == 255 || f.short_read()) break;
    if (!types.empty()) types += ',';
    types += DfName(t);
  }
  if (!types.empty()) out += Render(L"Dfile:%S ", {types});
  const unsigned n = f.U8(10);
  const auto desc = CurrentDbDescriptor();
  // The index numbers form an array at 62 and the values follow it, so two positions advance
  // together. With three keys the values start at 62 + 6 = 68.
  size_t value = 62 + 2 * size_t{n};
  for (unsigned i = 0; i < n; ++i) {
    if (!f.Has(62 + 2 * i, 2) || !f.Has(value, 1)) break;
    if (n > 1) out += L"\n";
    const uint16_t x = f.U16(62 + 2 * i);
    if (IsDrefIndex(desc.get(), x)) {
      out += Render(L"%S=%S", {ThName(x), DumpDrefText(f.DrefAt(value))});
      // A reference is six bytes with no terminator, unlike the text values below.
      value += 6;
    } else if (IndexTakesRawText(desc.get(), x) && f.U8(value) == 0x0F) {
      std::string_view text = f.Text(value + 1);
      out += Render(L"%S=<%s>", {ThName(x), Latin2ToWStr(text)});
      // Two more than the text: the 0x0F mark before it and the NUL after it.
      value += text.size() + 2;
    } else {
      std::string_view text = f.Text(value);
      out += Render(L"%S=%s", {ThName(x), QuoteText(text)});
      // The NUL is stepped over as well: "ABC" at 68 puts the next value at 72. If the NUL is
      // missing, the position passes the payload's end and the check at the loop's top stops.
      value += text.size() + 1;
    }
  }
}

void QueryRun(std::wstring& out, Fields& f) {
  const uint16_t qflags = f.U16(2), qsize = f.U16(4);
  out += L"QFlags:";
  // The low byte is a mode with one value at a time; the high byte holds independent bits.
  switch (qflags & 0xFF) {
    case 0: out += L"QRUN_COMPILE"; break;
    case 1: out += L"QRUN_EXECUTE"; break;
    case 2: out += L"QRUN_EXPLAIN"; break;
    default: out += FormatWStr(L"QRUN_UNKNOWN_%04X", static_cast<unsigned>(qflags & 0xFF));
  }
  if (qflags & 0x0100) out += L"|QRUN_HAS_PARS";
  if (qflags & 0x0200) out += L"|QRUN_HAS_SET_LOOKUP";
  if (qflags & 0x8000) out += L"|QRUN_EXECUTE_LOCALLY";
  if (qflags & 0x4000) out += L"|QRUN_NO_OPTIMIZE";
  if (qflags & 0x2000) out += L"|QRUN_PROFILE";
  // The three high bits without a name are shown as a number, so 0x0400 adds "|00000400".
  if (qflags & 0x1C00) out += FormatWStr(L"|%08X", static_cast<unsigned>(qflags & 0x1C00));
  out += FormatWStr(L" QSize:%u", static_cast<unsigned>(qsize));
  if (qflags & 0x0100) {
    // The parameters follow the query text, which starts at 6 and is qsize bytes long. For a size
    // of 20 the block is at 26, its count at 28 and the first text at 30.
    const size_t block = 6 + size_t{qsize};
    const unsigned count = f.U16(block + 2);
    size_t off = block + 4;
    for (unsigned i = 1; i <= count && f.Has(off, 1); ++i) {
      std::string_view text = f.Text(off);
      // Parameters are numbered from 1, and the tripled percent sign leaves one in the output: "
      // %1=".
      out += FormatWStr(L" %%%u=", i) + InternalToWStr(text);
      off += text.size() + 1;
    }
  }
}

// The field path at off; a depth above the deepest path is kept as it is sent
// (the path's text and type stop at the deepest step). None when the 23 bytes
// are not all in the payload.
std::optional<FieldPath> PathAt(Fields& f, size_t off) {
  auto bytes = f.view().Sub(off, kFieldPathSize);
  if (!bytes) return std::nullopt;
  uint8_t copy[kFieldPathSize];
  // The depth is lowered in a copy, so the payload keeps what was sent, and the sent depth is put
  // back into the loaded path afterwards.
  std::memcpy(copy, bytes->data(), kFieldPathSize);
  const uint16_t depth = static_cast<uint16_t>(copy[6] | (copy[7] << 8));
  if (depth > kFieldPathMaxDepth) copy[6] = kFieldPathMaxDepth, copy[7] = 0;
  auto path = LoadFieldPath(ByteView(copy, kFieldPathSize));
  if (path) path->depth = depth;
  return path;
}

// The first record type of the descriptor whose kind is the given one; 255 when none.
uint8_t TypeOfKind(unsigned kind) {
  const auto desc = CurrentDbDescriptor();
  if (!desc) return 255;
  for (unsigned i = 0; i < desc->record_type_count; ++i) {
    const unsigned t = desc->first_record_type + i;
    // 255 is the answer for "no type", so a type with that number is never returned, and the limit
    // also keeps the cast to a byte exact.
    if (t < 255 && desc->TypeKind(t) == kind) return static_cast<uint8_t>(t);
  }
  return 255;
}

// A path whose reference has no record number and type 0 stands for a record
// of the filter's record type d (when there is one): the path with that type.
bool TakesFilterType(const FieldPath& p, uint8_t d) {
  return p.dref.number() == Dref::kNoNumber && p.dref.type() == 0 && d != 255;
}

FieldPath FilteredPath(const FieldPath& p, uint8_t d) {
  if (!TakesFilterType(p, d)) return p;
  FieldPath copy = p;
  copy.dref.set_type(d);
  copy.dref.set_sub(1);
  return copy;
}

// Where a query item's values come from, as text.
std::wstring ItemSourceText(const FieldPath& p, uint8_t d) {
  // Tested before the null case, so a reference without a number that stands for the filter's type
  // is shown as a path and not as a null reference.
  if (TakesFilterType(p, d)) return FieldPathToText(FilteredPath(p, d));
  if (dref_is_null(&p.dref)) return Latin2ToWStr(DumpDrefText(p.dref));
  return FieldPathToText(p);
}

// A value's data as the NUL-terminated text it holds, cut at its end.
std::string_view DataText(ByteView data) {
  const char* s = reinterpret_cast<const char*>(data.data());
  return std::string_view(s, strnlen(s, data.size()));
}

// Walks items made of a 62-byte head and a run of values. In the head the source path is at 0,
// flags at 23, error at 27, second path at 33, kind at 56, lock at 58 and the size of the values
// at 60.
void QueryItems(std::wstring& out, Fields& f, bool verbose) {
  const unsigned count = f.U16(6);
  out += Render(L"ItemCount:%u QueryFlags:%S", {uint64_t{count}, QueryItemFlagsText(f.U32(2))});
  if (!verbose) return;
  size_t item = 8;
  for (unsigned i = 0; i < count; ++i) {
    // Covers the whole head, and with it the 23 bytes of both paths, which end at 23 and 56. The
    // dereferences of path and second below depend on this.
    if (!f.Has(item, 62)) break;
    const auto path = PathAt(f, item);
    const auto second = PathAt(f, item + 33);
    const uint32_t flags = f.U32(item + 23);
    const uint16_t kind = f.U16(item + 56);
    const size_t value_bytes = f.U16(item + 60);
    uint8_t d = 255;
    // A filter by kind takes precedence over one by record type, which comes from the second path.
    // 255 remains when neither bit is set.
    if (flags & 0x10) d = TypeOfKind(kind);
    else if (flags & 0x20) d = second->dref.type();
    out += Render(L"\n%u. %S <%s> %S %s %S %S %S %S size:%u",
                  {uint64_t{i + 1}, QueryItemFlagsText(flags), ItemSourceText(*path, (flags & 0x30) ? d : 255),
                   ThName(f.U16(item + 31)), ItemSourceText(*second, d), std::string(ErrorName(f.U16(item + 27))),
                   FormaText(f.U16(item + 29)), RtName(kind), LockKindName(f.U16(item + 58)),
                   uint64_t{value_bytes}});
    // The values: each a u16 length that counts itself, then its data. A
    // length below 2 or a value past the item's value bytes or the payload
    // ends the item's values.
    // Raw values are shown by the type of the source's last field, the source
    // taken with the filter's record type as its head shows it.
    const FldType raw_type = path_fld_type(FilteredPath(*path, (flags & 0x30) ? d : 255));
    const size_t values = item + 62;
    size_t used = 0;
    while (used < value_bytes) {
      const size_t at = values + used;
      if (!f.Has(at, 2)) break;
      const size_t len = f.U16(at);
      // A length of 0 would keep the loop at the same place, and 1 would make len - 2 wrap round.
      // With 12 value bytes, lengths 7 and 5 give data of 5 and 3 bytes and end the loop exactly.
      if (len < 2 || used + len > value_bytes || !f.Has(at, len)) break;
      const ByteView data = *f.view().Sub(at + 2, len - 2);
      const uint64_t csize = len - 2;
      // The flag tests are independent, so a value is printed once for each form whose bit is set.
      if (flags & 0x01) out += Render(L" csize:%u value:%s", {csize, QuoteText(DataText(data))});
      if (flags & 0x04) out += Render(L" csize:%u recstr:%s", {csize, QuoteText(DataText(data))});
      if (flags & 0x02) {
        char text[256];
        const size_t n = lg_text(data, raw_type, nullptr, text, sizeof text);
        out += Render(L" csize:%u value:%s", {csize, QuoteText(std::string_view(text, n))});
      }
      if (flags & 0x80) {
        // A fresh Fields over the value's data makes the record's offsets count from its own
        // start.
        Fields rec(data);
        out += Render(L" csize:%u dref:%S\n", {csize, DumpDrefText(rec.DrefAt(6))});
        RecordBuffer(out, rec, verbose);
      }
      used += len;
    }
    // Uses the declared size and not used, so an item whose values were abandoned early does not
    // misplace the next one.
    item = values + value_bytes;
  }
}

// The text of a filter row's value by the field's type word.
std::string FilterValue(Fields& f, size_t block, size_t row, uint16_t op, uint16_t type) {
  // A link operator decides the form before the field's type does. The word is sign-extended and
  // then printed unsigned, so -1 becomes "link:4294967295".
  if (op == 8) return FormatStr("link:%u", static_cast<unsigned>(static_cast<uint32_t>(f.S16(row + 28))));
  switch (type & 0x7FFF) {
    case 0x0101: case 0x0201: case 0x0302: case 0x0402:
      return FormatStr("%d", static_cast<int>(f.S16(row + 28)));
    case 0x0504: case 0x0604: case 0x0904:
      return FormatStr("%d", static_cast<int>(f.S32(row + 28)));
    case 0x0A06:
      return DumpDrefText(f.DrefAt(row + 28));
    case 0x4100:
      // A text is not in the row: the row holds its offset, counted from the start of the filter
      // block and not of the payload.
      return InternalToLatin2(f.Text(block + f.U16(row + 28)));
    default:
      return FormatStr("ft:%04X?", static_cast<unsigned>(type));
  }
}

// block is where this filter's offsets count from: 0 for a packet of its own, where the first word
// is the packet code, or a place inside an extended filter. The word at block itself is not read.
void Filter(std::wstring& out, Fields& f, size_t block, bool verbose) {
  out += Render(L"And:%u Reverse:%u Num:%u Sum:%u NewTh:%u ThNum:%S\n",
                {Signed{f.S16(block + 8)}, Signed{f.S16(block + 6)}, uint64_t{f.U16(block + 10)},
                 uint64_t{f.U16(block + 12)}, Signed{f.S16(block + 4)}, ThName(f.U16(block + 2))});
  if (!verbose) return;
  const auto desc = CurrentDbDescriptor();
  const unsigned rows = f.U16(block + 12);
  for (unsigned r = 0; r < rows; ++r) {
    // Rows are 36 bytes from block + 14, so row 2 of a block at 0 is at 86. Their number is the
    // word printed as Sum, not the one printed as Num.
    const size_t row = block + 14 + 36 * size_t{r};
    if (!f.Has(row, 36)) break;
    const uint16_t k = f.U16(row);
    std::string types;
    uint8_t first_type = 255;
    // Sixteen bytes of record types, ended early by 255. The first one is kept because it can
    // determine the record kind below.
    for (size_t i = 2; i < 18; ++i) {
      const uint8_t t = f.U8(row + i);
      if (t == 255) break;
      if (first_type == 255) first_type = t;
      if (!types.empty()) types += ',';
      types += DfName(t);
    }
    if (types.empty()) types = "X_df";
    unsigned kind = k;
    // A row without a kind of its own takes the kind of its first record type to find the field;
    // the dump still prints the kind as sent.
    if (k == 0xFFFF) kind = desc ? desc->TypeKind(first_type) : 255;
    const uint16_t field = f.U16(row + 18);
    uint16_t type_word = kNoFldType;
    std::string field_name;
    if (desc) {
      if (const KindDesc* kd = desc->KindDescOf(kind)) type_word = kd->TypeAt(field);
      if (const char* name = desc->FieldName(kind, field)) field_name = name;
    }
    const uint16_t op = f.U16(row + 26);
    out += Render(L"    F%u. Rt:%S Dfs:%S Fld:%S AndRep:%u AndRule:%u FldRules:%u Op:%S <%S> ContRule:%u\n",
                  {uint64_t{r}, RtName(k), types, field_name, Signed{f.S16(row + 20)}, Signed{f.S16(row + 22)},
                   Signed{f.S16(row + 24)}, FilterOpName(op), FilterValue(f, block, row, op, type_word),
                   Signed{f.S16(row + 34)}});
  }
}

void FilterEx(std::wstring& out, Fields& f, bool verbose) {
  out += Render(L"ThNum:%S NewTh:%u Start:V%u", {ThName(f.U16(2)), Signed{f.S16(4)}, uint64_t{f.U16(14)}});
  if (!verbose) return;
  out += L"\n";
  const unsigned parts = f.U16(18);
  for (unsigned p = 0; p < parts && f.Has(20 + 2 * size_t{p}, 2); ++p) {
    // Offsets in the part table count from the payload's start, so parts may lie in any order.
    const size_t part = f.U16(20 + 2 * p);
    if (!f.Has(part, 4)) break;
    const uint32_t w = f.U32(part);
    out += FormatWStr(L"V%u: ", p);
    const unsigned a = (w >> 8) & 0xFF, b = w & 0xFF;
    // 0x05000000 contains the AND bit, so this test must come before the plain AND. 0x05000201
    // gives "NOTAND(V2,V1)": the operands are the numbers of other parts, from the two low bytes.
    if ((w & 0x05000000) == 0x05000000) out += FormatWStr(L"NOTAND(V%u,V%u)\n", a, b);
    else if (w & 0x01000000) out += FormatWStr(L"AND(V%u,V%u)\n", a, b);
    else if (w & 0x02000000) out += FormatWStr(L"OR(V%u,V%u)\n", a, b);
    else if (w & 0x00020000) {
      out += FormatWStr(L"DEPTH(%u) size:%u ", w >> 28, w & 0xFFFF);
      // A leaf is an ordinary filter behind its four-byte word, so its block starts there. Verbose
      // is certain at this point, because the short form has returned above.
      Filter(out, f, part + 4, true);
    }
  }
}

void ChgLocks(std::wstring& out, Fields& f, bool verbose) {
  const unsigned n = f.U16(2);
  out += FormatWStr(L"ReqNum:%u ", n);
  for (unsigned i = 0; i < n; ++i) {
    const size_t entry = 4 + 8 * size_t{i};
    if (!f.Has(entry, 8)) break;
    // The short form lists five locks. The mark is written only after the sixth has been found in
    // the payload, so it always stands for a real entry.
    if (!verbose && i == 5) {
      out += L",...";
      break;
    }
    if (i) out += L",";
    out += Render(L"%S:%S", {DumpDrefText(f.DrefAt(entry)), LockKindName(f.U16(entry + 6))});
  }
}

// A transaction holds whole payloads, each behind a six-byte head of size, id and sender. They go
// back through DumpPayload, so a part may itself be compound; each nested payload is smaller than
// the one around it, which ends the recursion.
void Tranz(std::wstring& out, Fields& f, uint32_t flags) {
  const unsigned n = f.U8(2);
  out += Render(L"Name:%S PcktNum:%u", {PlainText(f.Text(3, 30), flags), uint64_t{n}});
  size_t part = 34;
  for (unsigned i = 1; i <= n; ++i) {
    if (!f.Has(part, 6)) break;
    const size_t size = f.U16(part);
    auto body = f.view().Sub(part + 6, size);
    // A part that is cut short ends the listing and is not dumped in part.
    if (!body) break;
    out += Latin2ToWStr(FormatStr("\nTR%u pckid:%04x sender:%04x", i, static_cast<unsigned>(f.U16(part + 2)),
                                  static_cast<unsigned>(f.U16(part + 4))));
    out += L' ';
    // A part has no packet header before it, so the two header checks are removed; the remaining
    // flags apply to the parts as they do to the whole.
    out += DumpPayload(*body, flags & ~uint32_t{kDumpCheckPck | kDumpCheckClt});
    // The size does not include the head: a part of 20 bytes at 34 puts the next one at 60.
    part += size + 6;
  }
}

void Features(std::wstring& out, Fields& f, uint16_t code, bool verbose) {
  const unsigned request = f.U16(6);
  out += Render(L"Request:%u Flags:%08X Count:%u", {uint64_t{request}, uint64_t{f.U32(2)}, uint64_t{f.U16(10)}});
  const bool is_request = !(code & 0x8000);
  // A reply, marked by the code's top bit, always has its entries listed when verbose; a request
  // only when its request number is 3.
  if (!verbose || (is_request && request != 3)) return;
  size_t entry = 14;
  while (f.Has(entry, 9)) {
    const size_t size = f.U16(entry);
    // The size covers the whole entry and is the loop's only step, so 0 would never end.
    if (size == 0) break;
    const uint32_t id = f.U32(entry + 4);
    const int data = f.S8(entry + 8);
    if (is_request) {
      out += FormatWStr(L"\n[Identifier:%08X Data:%u Size:%u]", id, static_cast<unsigned>(data),
                        static_cast<unsigned>(size));
    } else {
      // A reply's four identifier bytes are shown as characters, with control bytes escaped; in a
      // request the same bytes are shown as a number.
      const std::string name =
          LogSafeBytes(std::string_view(reinterpret_cast<const char*>(f.view().data() + entry + 4), 4));
      out += Render(L"\n[Identifier:%S Data:%u Size:%u]", {name, Signed{data}, uint64_t{size}});
    }
    entry += size;
  }
}

void QProfile(std::wstring& out, Fields& f, bool verbose) {
  const unsigned n = f.U16(4);
  out += FormatWStr(L"QFlags:%08X QSize:%u ", static_cast<unsigned>(f.U16(2)), n);
  if (!verbose) return;
  // The word printed as QSize is the number of 32-bit times that follow from 6.
  for (unsigned i = 0; i < n && f.Has(6 + 4 * size_t{i}, 4); ++i) {
    if (i) out += L",";
    out += FormatWStr(L"U%u:%ums", i, f.U32(6 + 4 * i));
  }
}

void LockMsg(std::wstring& out, Fields& f, bool verbose) {
  const uint16_t event = f.U16(4);
  const Dref record = f.DrefAt(6);
  out += Render(L"Dref:%S ReqComm:%S LockEvent:%S",
                {DumpDrefText(record), std::string(PacketName(f.U16(2))), std::string(ErrorName(event))});
  // Only a changed reference carries a list of changes; other events end with the head.
  if (event != RECORD_REF_CHANGED || !verbose) return;
  const auto desc = CurrentDbDescriptor();
  const unsigned kind = desc ? desc->TypeKind(record.type()) : 255;
  const unsigned n = f.U16(12);
  for (unsigned j = 1; j <= n; ++j) {
    // Entries are numbered from 1 in the output but laid out from 14, so number 2 is at 24.
    const size_t entry = 14 + 10 * size_t{j - 1};
    if (!f.Has(entry, 10)) break;
    const uint16_t reason = f.U16(entry + 8);
    // Here the bytes at 6 hold a version, while in the other entries they belong to the reference
    // that starts at 2. The reason must therefore be looked at first.
    if (reason == 3) {
      out += FormatWStr(L"\n%u. Version:%u", j, static_cast<unsigned>(f.U16(entry + 6)));
      continue;
    }
    const char* name = desc ? desc->FieldName(kind, f.U16(entry)) : nullptr;
    out += Render(L"\n%u. Fld:%S Dref:%S Reason:%S",
                  {uint64_t{j}, std::string(name ? name : ""), DumpDrefText(f.DrefAt(entry + 2)),
                   std::string(reason == 1 ? "ADDED" : "REMOVED")});
  }
}

void KeyList(std::wstring& out, Fields& f, bool verbose) {
  const unsigned n = f.U16(4);
  out += Render(L"ReqComm:%S StrNum:%u", {std::string(PacketName(f.U16(2))), uint64_t{n}});
  if (!verbose) return;
  // The text offsets count from the end of the offset table: with three texts the table fills 6 to
  // 17 and the base is 18.
  const size_t base = 6 + 4 * size_t{n};
  for (unsigned i = 0; i < n && f.Has(6 + 4 * size_t{i}, 4); ++i) {
    const size_t off = base + f.U32(6 + 4 * i);
    if (!f.Has(off, 1)) break;
    out += L"\n" + QuoteText(f.Text(off));
  }
}

void ExpKeys(std::wstring& out, Fields& f, bool verbose) {
  const unsigned n = f.U16(58);
  out += Render(L"IndexFile:%S Num:%u KeyNum:%u TotKeyNum:%u Pos:%u FromPerc:%u ToPerc:%u Index:%u Dupl:%u",
                {ThName(f.U16(2)), uint64_t{n}, uint64_t{f.U32(52)}, uint64_t{f.U32(66)}, uint64_t{f.U16(56)},
                 uint64_t{f.U16(62)}, uint64_t{f.U16(64)}, uint64_t{f.U16(60)}, Signed{f.S8(70)}});
  if (!verbose) return;
  // The table follows the single byte at 70, hence its odd start. Unlike in KeyList, its offsets
  // count from the payload's start.
  for (unsigned i = 0; i < n && f.Has(71 + 2 * size_t{i}, 2); ++i) {
    const size_t item = f.U16(71 + 2 * i);
    // The fixed part is a four-byte number and two references; the key text begins right behind
    // it, at 16.
    if (!f.Has(item, 16)) break;
    out += Render(L"\n%u. keynr:%u dref:%S drefk:%S key:%s",
                  {uint64_t{i}, uint64_t{f.U32(item)}, DumpDrefText(f.DrefAt(item + 4)),
                   DumpDrefText(f.DrefAt(item + 10)), QuoteText(f.Text(item + 16))});
  }
}

// conn is both a switch and a shift: 0 for the plain request, 2 when the connected hit set
// occupies the word at 4. The index file is at 2 in both.
void GetExpKeys(std::wstring& out, Fields& f, size_t conn) {
  // srGetExpConnKeys has the connected hit set first and every field two bytes later.
  std::vector<Arg> args;
  std::wstring format;
  if (conn) {
    format = L"ConnTh:%S ";
    // The argument is added together with its piece of the format, because Render pairs them by
    // position.
    args.push_back(ThName(f.U16(4)));
  }
  format += L"IndexFile:%S FormaLista:%S Dref:%S Drefk:%S Before:%u After:%u Dupl:%u";
  args.push_back(ThName(f.U16(2)));
  args.push_back(FormaText(f.U16(9 + conn)));
  args.push_back(DumpDrefText(f.DrefAt(11 + conn)));
  args.push_back(DumpDrefText(f.DrefAt(17 + conn)));
  args.push_back(Signed{f.S16(4 + conn)});
  args.push_back(Signed{f.S16(6 + conn)});
  args.push_back(Signed{f.S8(8 + conn)});
  out += Render(format, args);
  // An empty key is left out of the line altogether.
  if (f.U8(23 + conn) != 0) out += L" Key:" + QuoteText(f.Text(23 + conn));
}

}  // namespace

// Every "JELSZO: " in text from `from` on, up to the line's end (or the
// text's end), becomes "JELSZO: <****>": a password never reaches the log.
void MaskPasswords(std::wstring& text, size_t from) {
  static const std::wstring kKey = L"JELSZO: ";
  static const std::wstring kMasked = L"JELSZO: <****>";
  size_t pos = from;
  while ((pos = text.find(kKey, pos)) != std::wstring::npos) {
    // The line break itself is kept, so the lines after the password stay separate: "JELSZO: abc"
    // followed by another line loses only "abc".
    size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    text.replace(pos, end - pos, kMasked);
    // The mask contains the key it was found by, so the search has to resume behind it or it would
    // find the same place for ever.
    pos += kMasked.size();
  }
}

// Tries the table first and the compound dumps after it. True means the code has a dump of its
// own, even an empty one; false leaves out untouched for the caller's hexadecimal words.
bool DumpFields(std::wstring& out, uint16_t code, ByteView payload, uint32_t flags) {
  Fields f(payload);
  const bool verbose = flags & kDumpVerbose;
  const auto& table = OneFormatTable();
  if (auto it = table.find(code); it != table.end()) {
    out += RenderOne(f, it->second, flags);
    return true;
  }
  switch (code) {
    case srWriteRec: case srChangeRec: case srKeyList: case srSendAlRec: case srWriteAuto2:
    case srKeyListEx: case apRecord:
      RecordBuffer(out, f, verbose);
      return true;
    case srFindKeyRec: case srOrFindKey: case srFindKapcs: case srOrFindKapcs: case srCountKeys:
    case srOrCountKeys: case apManyRecs:
      SearchRequest(out, f);
      return true;
    case srQRun: case apQCode: QueryRun(out, f); return true;
    case srQueryFields: case apQueryFields: QueryItems(out, f, verbose); return true;
    // The packet is itself the filter block, so its offsets count from 0.
    case srThFilter: Filter(out, f, 0, verbose); return true;
    case srThFilterEx: FilterEx(out, f, verbose); return true;
    case srChgLocks: ChgLocks(out, f, verbose); return true;
    case srTranz: Tranz(out, f, flags); return true;
    case srFeatureOp: case apFeatureOp: Features(out, f, code, verbose); return true;
    case apQProfile: QProfile(out, f, verbose); return true;
    case apLockMsg: LockMsg(out, f, verbose); return true;
    case apKeyList: KeyList(out, f, verbose); return true;
    case apExpKeys: ExpKeys(out, f, verbose); return true;
    case srGetExpKeys: GetExpKeys(out, f, 0); return true;
    case srGetExpConnKeys: GetExpKeys(out, f, 2); return true;
    case saError:
      out += Render(L"ErrCode:%S Dref:%S ReqComm:%S",
                    {std::string(ErrorName(f.U16(4))), DumpDrefText(f.DrefAt(6)), std::string(PacketName(f.U16(2)))});
      // The server's text is optional; quotes appear only when it has at least one character.
      if (f.U8(12) != 0) out += L" '" + Latin2ToWStr(PlainText(f.Text(12), flags)) + L"'";
      return true;
    default:
      return false;
  }
}

}  // namespace qn::dump
