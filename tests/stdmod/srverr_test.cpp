// The library error built from a server error answer, and answers too short
// for their fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cltnet/pcodes.h"
#include "qncore/bytes.h"
#include "qncore/exception.h"

namespace qn {
namespace {

// Builds answer payloads byte by byte and checks what quenrel_exception takes from them: code,
// value, reference and message text. SaError lays out an error answer with the error number at
// offset 4, the six reference bytes at 6 and the NUL-terminated text from 12. From turns a whole
// or cut payload into an exception, so the short-answer cases are prefixes of one good answer.
std::vector<uint8_t> SaError(uint16_t err, const Dref& d, const std::string& text) {
  ByteWriter w;
  w.U16(saError);
  w.U16(srReadRec);
  w.U16(err);
  w.Bytes(d.bytes, 6);
  w.CStr(text);
  return w.Take();
}

// The default size is clamped to the whole payload. The returned exception outlives p, often a
// temporary, so callers look only at the exception afterwards.
quenrel_exception From(const std::vector<uint8_t>& p, size_t size = SIZE_MAX) {
  return quenrel_exception(ByteView(p.data(), std::min(size, p.size())), "stdmod/linerr", 7,
                           false);
}

TEST(ServerErrorException, ByAnswerCode) {
  const Dref d = Dref::Make(12, 49);
  auto sa = From(SaError(212, d, "leallt"));
  EXPECT_EQ(sa.code(), 212);
  EXPECT_EQ(sa.value(), 0);
  EXPECT_EQ(DrefText(sa.dref()), "b12");
  EXPECT_NE(std::string(sa.what()).find("[leallt]"), std::string::npos) << sa.what();
  EXPECT_NE(std::string(sa.what()).find("b12"), std::string::npos);
  EXPECT_NE(std::string(sa.what()).find(" thrown at stdmod/linerr:7"), std::string::npos);

  // A null reference and an empty text must leave no empty bracket pair in the message.
  auto bare = From(SaError(83, Dref{}, ""));
  EXPECT_EQ(bare.code(), 83);
  EXPECT_EQ(std::string(bare.what()).find("] ["), std::string::npos) << bare.what();

  ByteWriter qc;
  qc.U16(apQCompileError);
  qc.U16(116);
  qc.U16(1);
  qc.U16(5);
  qc.U16(4);
  qc.CStr("szintaktikai hiba");
  auto q = From(qc.Take());
  EXPECT_EQ(q.code(), 116);
  EXPECT_NE(std::string(q.what()).find("[szintaktikai hiba]"), std::string::npos);

  // The words after the first are zero in both payloads, so the first word alone selects the code.
  EXPECT_EQ(From({0xF1, 0x8F, 0, 0}).code(), errNoMem);
  EXPECT_EQ(From({0x02, 0x82, 0, 0}).code(), errOther);
}

TEST(ServerErrorException, ShortAnswers) {
  auto sa = SaError(212, Dref::Make(1, 49), "x");
  EXPECT_EQ(From(sa, 1).code(), errBadPacket);
  auto short_code = From(sa, 5);
  EXPECT_EQ(short_code.code(), errBadPacket);
  EXPECT_EQ(short_code.value(), saError);
  // Eight bytes hold the number at 4 to 5 but only two of the six reference bytes, so the
  // reference stays null.
  auto no_dref = From(sa, 8);  // the code, but neither record nor text
  EXPECT_EQ(no_dref.code(), 212);
  EXPECT_TRUE(dref_is_null(&no_dref.dref()));
  auto unterminated = From(sa, sa.size() - 1);  // text without its NUL
  EXPECT_EQ(unterminated.code(), 212);
  EXPECT_EQ(std::string(unterminated.what()).find("[x]"), std::string::npos);
}

}  // namespace
}  // namespace qn
