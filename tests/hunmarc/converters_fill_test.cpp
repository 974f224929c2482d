// The converters as the rule rows call them: on a conversion object and its
// value buffer, with the scratch text carried in the conversion.
#include "hunmarc/converters_fill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

#include "common/intcode.h"
#include "hunmarc/converters.h"
#include "hunmarc/converters_text.h"
#include "lab/lab_field.h"
#include "support/dbdesc_builder.h"

namespace qn {
namespace {

class TestFill : public CFillHun {
 public:
  TestFill() : CFillHun(nullptr) {}
  void EmitRecord(LabHandle*) override {}
};

DbDescriptorPtr MakeDescriptor() {
  std::vector<uint16_t> types(140 - 16 + 1, 0x4100);
  test::DbDescriptorBuilder b;
  b.RecordType('0', '5').Kind('5', 16, types);
  return b.Build();
}

std::string I(std::string_view latin2) { return ext_to_int(latin2); }

TEST(ConvertersFill, EveryNamedConverterExists) {
#define QN_CHECK_NAME(name) EXPECT_NE(FindConverter(#name), nullptr) << #name;
  QN_FILL_CONVERTERS(QN_CHECK_NAME)
#undef QN_CHECK_NAME
}

TEST(ConvertersFill, ValueAndScratchGoThroughTheConversionsBuffers) {
  test::ScopedDbDescriptor descriptor(MakeDescriptor());
  LabHandle src;
  ASSERT_EQ(lr_new_empty(&src, '0'), 1);
  ASSERT_GT(lm_cstr(&src, 134, I("Elotag").c_str()), 0);
  TestFill fill;
  std::vector<char> value(kFillValueBufSize, 0), scratch(kFillScratchSize, 0);
  fill.valueBuf = value.data();
  fill.scratch = scratch.data();
  fill.currentRecord = &src;

  std::strcpy(value.data(), I("x").c_str());
  fillconv::CarryTitlePrefix(fill, value.data());
  EXPECT_STREQ(value.data(), "");
  EXPECT_EQ(std::string(scratch.data()), I("Elotag"));
  std::strcpy(value.data(), I("Cim").c_str());
  fillconv::TitleProper(fill, value.data());
  EXPECT_EQ(std::string(value.data()), I("Elotag. Cim"));
  EXPECT_STREQ(scratch.data(), "");

  // A reference with zero bytes inside is read whole.
  Dref d = Dref::Make(256, '0');
  std::memcpy(value.data(), d.bytes, 6);
  fillconv::LinkText(fill, value.data());
  EXPECT_EQ(fill.wantedType, -2);
  EXPECT_EQ(std::string(value.data()), ext_to_int(FormatDrefTemp(d)));

  // A selector leaves the raw reference as it is.
  std::memcpy(value.data(), d.bytes, 6);
  EXPECT_EQ(fillconv::LinkMainPerson(fill, value.data()), 1094);
  EXPECT_EQ(std::memcmp(value.data(), d.bytes, 6), 0);
  EXPECT_EQ(fill.wantedType, 53);

  // A coded value of 0 is read as code 0.
  value[0] = 0;
  fillconv::CopyFlags(fill, value.data());
  EXPECT_STREQ(value.data(), "111001110");
}

}  // namespace
}  // namespace qn
