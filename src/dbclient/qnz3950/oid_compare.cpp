// YAZ's oid_oidcmp, defined by the program: a null identifier is compared here,
// two identifiers go to YAZ's own (the next definition of its name).
#include "dbclient/qnz3950/oid_compare.h"

#include <yaz/oid_util.h>

#include "dbclient/qnz3950/yaz_next.h"

namespace qn {

namespace {

using OidCompare = int (*)(const Odr_oid*, const Odr_oid*);

OidCompare YazOidCompare() {
  static const OidCompare next = YazNext<OidCompare>("oid_oidcmp");
  return next;
}

}  // namespace

bool NullSafeOidCompareActive() {
  return ReachedByYaz("oid_oidcmp", &oid_oidcmp) &&
         YazOidCompare() != nullptr;
}

}  // namespace qn

extern "C" int oid_oidcmp(const Odr_oid* o1, const Odr_oid* o2) {
  if (!o1 || !o2) return o1 == o2 ? 0 : (o1 ? 1 : -1);
  const qn::OidCompare next = qn::YazOidCompare();
  if (next) return next(o1, o2);
  while (*o1 == *o2 && *o1 > -1) {
    ++o1;
    ++o2;
  }
  return *o1 == *o2 ? 0 : (*o1 > *o2 ? 1 : -1);
}
