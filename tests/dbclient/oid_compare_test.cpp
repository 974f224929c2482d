// The program's oid_oidcmp: an absent object identifier compares without a
// crash, and YAZ's lookups in a request's other information pass over units
// that leave out identifiers Z39.50 makes optional.
#include "dbclient/qnz3950/oid_compare.h"

#include <gtest/gtest.h>
#include <yaz/charneg.h>
#include <yaz/odr.h>
#include <yaz/oid_db.h>
#include <yaz/oid_util.h>
#include <yaz/otherinfo.h>
#include <yaz/proto.h>

namespace qn {
namespace {

TEST(OidCompare, TheProgramsComparisonIsTheOneYazCalls) { EXPECT_TRUE(NullSafeOidCompareActive()); }

TEST(OidCompare, AbsentIdentifiersCompareEqualOnlyToEachOther) {
  const Odr_oid bib1[] = {1, 2, 840, 10003, 3, 1, -1};
  const Odr_oid bib1_copy[] = {1, 2, 840, 10003, 3, 1, -1};
  const Odr_oid usmarc[] = {1, 2, 840, 10003, 5, 10, -1};
  const Odr_oid prefix[] = {1, 2, 840, -1};
  const struct {
    const Odr_oid* a;
    const Odr_oid* b;
    int expected;
  } cases[] = {
      {nullptr, nullptr, 0}, {nullptr, bib1, -1},     {bib1, nullptr, 1},   {bib1, bib1_copy, 0},
      {bib1, usmarc, -1},    {usmarc, bib1, 1},       {prefix, bib1, -1},   {bib1, prefix, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, oid_oidcmp(c.a, c.b));
}

// An Init's other information as a client may send it: an EXTERNAL with an
// indirect reference only, a unit whose category has no type, then the units
// YAZ's server looks for.
TEST(OidCompare, LookupsInOtherInformationPassOverUnitsWithoutIdentifiers) {
  ODR odr = odr_createmem(ODR_ENCODE);
  auto unit = [&](int which) {
    auto* u = static_cast<Z_OtherInformationUnit*>(odr_malloc(odr, sizeof(Z_OtherInformationUnit)));
    u->category = nullptr;
    u->which = which;
    return u;
  };
  auto* no_reference = static_cast<Z_External*>(odr_malloc(odr, sizeof(Z_External)));
  no_reference->direct_reference = nullptr;
  no_reference->indirect_reference = odr_intdup(odr, 5);
  no_reference->descriptor = nullptr;
  no_reference->which = Z_External_octet;
  no_reference->u.octet_aligned = odr_create_Odr_oct(odr, "A", 1);
  Z_OtherInformationUnit* external = unit(Z_OtherInfo_externallyDefinedInfo);
  external->information.externallyDefinedInfo = no_reference;

  Z_OtherInformationUnit* untyped = unit(Z_OtherInfo_characterInfo);
  untyped->category = static_cast<Z_InfoCategory*>(odr_malloc(odr, sizeof(Z_InfoCategory)));
  untyped->category->categoryTypeId = nullptr;
  untyped->category->categoryValue = odr_intdup(odr, 1);
  untyped->information.characterInfo = odr_strdup(odr, "untyped");

  const char* charsets[] = {"UTF-8"};
  Z_OtherInformationUnit* negotiation = unit(Z_OtherInfo_externallyDefinedInfo);
  negotiation->information.externallyDefinedInfo =
      yaz_set_proposal_charneg(odr, charsets, 1, nullptr, 0, 1);

  Z_OtherInformationUnit* units[] = {external, untyped, negotiation};
  Z_OtherInformation info{3, units};
  Z_OtherInformation* info_pointer = &info;

  Z_CharSetandLanguageNegotiation* found = yaz_get_charneg_record(info_pointer);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, negotiation->information.externallyDefinedInfo->u.charNeg3);
  EXPECT_EQ(nullptr, yaz_oi_get_string_oid(&info_pointer, yaz_oid_userinfo_client_ip, 1, 0));

  // The same lookup finds a typed unit behind the untyped one.
  yaz_oi_set_string_oid(&info_pointer, odr, yaz_oid_userinfo_client_ip, 1, "192.0.2.1");
  const char* ip = yaz_oi_get_string_oid(&info_pointer, yaz_oid_userinfo_client_ip, 1, 0);
  ASSERT_NE(ip, nullptr);
  EXPECT_STREQ(ip, "192.0.2.1");
  odr_destroy(odr);
}

}  // namespace
}  // namespace qn
