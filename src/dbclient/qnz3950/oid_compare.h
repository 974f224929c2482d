// Comparison of object identifiers that a request may leave out. YAZ's server
// looks up a request's other-information units and Init's character-set
// negotiation by comparing object identifiers with oid_oidcmp, and takes for
// granted ones that Z39.50 makes optional: an EXTERNAL without a direct
// reference, or a unit's category without its type, made the comparison read
// through a null pointer and end the process. The program defines oid_oidcmp:
// an absent identifier equals only another absent one and sorts before any
// present one; two present ones compare as YAZ compares them.
#pragma once

namespace qn {

// True when the program's oid_oidcmp is the one YAZ calls (it is part of every
// program that runs the server; ztest_main logs when it is not).
bool NullSafeOidCompareActive();

}  // namespace qn
