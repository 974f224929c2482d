// The simulated server's reading of Quenrel query text: an optional
// "KERESS <database> REKORDOKAT AHOL " prefix, then terms INDEX="term" (with
// "?" truncation at either end and "low--high" ranges) or record references
// (dref=b12) or hit sets of the connection by number (&2001), joined by " ES ", " VAGY " and " DE NEM " (read left to right,
// all three binding alike) and grouped in parentheses. The text arrives in the
// internal code; it is read as wide text and the terms go back to the internal
// code for matching.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "qnsim/catalogue.h"

namespace qnsim {

struct QueryResult {
  bool ok = false;
  DrefList hits;
  // When not ok: the error number (errSyntax or errIfName), where the error
  // was found (0-based character position, line and column from 1) and a text.
  uint16_t error = 0;
  uint16_t line = 1, column = 1, position = 0;
  std::wstring message;
};

// The records of a hit set of the connection, or null when it has none of that number.
using HitSetLookup = std::function<const DrefList*(uint16_t number)>;

// Without a lookup a hit-set reference is a syntax error.
QueryResult RunQuery(const Catalogue& catalogue, std::string_view query_internal,
                     const HitSetLookup& hit_sets = nullptr);

}  // namespace qnsim
