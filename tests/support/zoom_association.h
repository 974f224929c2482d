// One Z39.50 association of a test through YAZ's ZOOM C client: connected to
// a loopback port, with searches into named sets (kept until the association
// ends, so that their records can be fetched), fetches with their
// diagnostics, raw records in a record syntax, scans and the last error with
// its additional information.
#pragma once

#include <yaz/zoom.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace qn::test {

// One position fetched: the record's bytes as delivered, or its diagnostic.
struct FetchedRecord {
  int error = 0;
  std::string addinfo;
  std::string bytes;
};

class ZoomAssociation {
 public:
  // Connects to 127.0.0.1:port, database "Default", time-out 20 s; with a
  // charset, that character set is proposed at Init; with a scheme ("ssl:"),
  // through that transport.
  explicit ZoomAssociation(int port, const char* charset = nullptr, const char* scheme = nullptr);
  ~ZoomAssociation();
  ZoomAssociation(const ZoomAssociation&) = delete;
  ZoomAssociation& operator=(const ZoomAssociation&) = delete;

  // The error of the last operation (0 none) and its additional information.
  int Error(std::string* addinfo = nullptr);
  // The hit count of a PQF search into the named set (null: ZOOM's default
  // set name), or -1 with the error and its additional information.
  long long Search(const char* set_name, const std::string& pqf, int* error,
                   std::string* addinfo);
  // The diagnostic of fetching record `position` (from 0) of the last set
  // searched; 0 when a record came.
  int FetchLast(size_t position, std::string* addinfo);
  // The same for any set of the connection: the record's own diagnostic,
  // else the connection's.
  static int FetchError(ZOOM_connection connection, ZOOM_resultset set, size_t position,
                        std::string* addinfo);
  // Positions [start, start + count) of the last set searched in the record
  // syntax (an OID or a name; null: ZOOM's default), raw, fetched as ZOOM
  // does (presentChunk records a Present); a position without a record
  // carries its diagnostic, else the connection's error, else -1.
  std::vector<FetchedRecord> FetchRecords(size_t start, size_t count, const char* syntax);
  // The terms and occurrences of a scan of `number` terms at the preferred
  // position.
  std::vector<std::pair<std::string, long long>> Scan(const char* pqf, int number, int position,
                                                      int* error);

  ZOOM_connection connection() const { return connection_; }

 private:
  ZOOM_connection connection_;
  std::vector<ZOOM_resultset> sets_;
};

}  // namespace qn::test
