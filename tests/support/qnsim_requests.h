// Request payloads for the simulated Quenrel server's own tests, laid out by
// hand as a client sends them: a query, a key-list walk, a record read and a
// login. They go out through RawSimClient (qnsim_client.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/dref.h"
#include "qnsim/wire.h"

namespace qnsim_test {

// srQCompile with the query text (UTF-8, sent in the internal code).
qnsim::Bytes QueryRequest(const std::string& text_utf8, uint16_t flags = 1);
// srGetExpKeys of a file or hit set, 32 items after the start: the reference
// and key reference (6 bytes each, none: from the first item), the start key
// (internal code) and whether items of one key come once (dupl 1).
qnsim::Bytes ExpKeysRequest(uint16_t file, const uint8_t* dref = nullptr,
                            const uint8_t* drefk = nullptr, const std::string& key = "",
                            uint8_t dupl = 1);
// srReadRec of one reference in a record format.
qnsim::Bytes ReadRequest(const qn::Dref& d, uint16_t forma = 511);
// srLogIn with the login name (UTF-8, at most 29 bytes in the internal code).
qnsim::Bytes LoginRequest(const std::string& name_utf8);

}  // namespace qnsim_test
