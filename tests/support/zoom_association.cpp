// A test's Z39.50 association through ZOOM C.
#include "support/zoom_association.h"

namespace qn::test {
namespace {

// The diagnostic of a fetched position: the record's own, else (no record)
// the connection's; 0 when a sound record came.
int DiagnosticOf(ZOOM_connection connection, ZOOM_record record, std::string* addinfo) {
  const char* message = nullptr;
  const char* info = nullptr;
  const char* diagset = nullptr;
  int error = record ? ZOOM_record_error(record, &message, &info, &diagset) : 0;
  if (!record) error = ZOOM_connection_error(connection, &message, &info);
  // ZOOM leaves the text null when it has none to give, and a std::string must not be assigned
  // from a null pointer.
  if (addinfo) *addinfo = info ? info : "";
  return error;
}

}  // namespace

ZoomAssociation::ZoomAssociation(int port, const char* charset, const char* scheme) {
  ZOOM_options o = ZOOM_options_create();
  ZOOM_options_set(o, "timeout", "20");
  ZOOM_options_set(o, "databaseName", "Default");
  if (charset) ZOOM_options_set(o, "charset", charset);
  connection_ = ZOOM_connection_create(o);
  // The connection holds its own reference to the options, so the creator's can be dropped before
  // connecting.
  ZOOM_options_destroy(o);
  ZOOM_connection_connect(connection_, (std::string(scheme ? scheme : "") + "127.0.0.1").c_str(),
                          port);
}

ZoomAssociation::~ZoomAssociation() {
  for (ZOOM_resultset set : sets_) ZOOM_resultset_destroy(set);
  ZOOM_connection_destroy(connection_);
}

int ZoomAssociation::Error(std::string* addinfo) {
  const char* message = nullptr;
  const char* info = nullptr;
  const int error = ZOOM_connection_error(connection_, &message, &info);
  if (addinfo) *addinfo = info ? info : "";
  return error;
}

long long ZoomAssociation::Search(const char* set_name, const std::string& pqf, int* error,
                                  std::string* addinfo) {
  if (set_name) ZOOM_connection_option_set(connection_, "setname", set_name);
  ZOOM_resultset set = ZOOM_connection_search_pqf(connection_, pqf.c_str());
  *error = Error(addinfo);
  // A failed search's set is destroyed at once and never enters sets_, so FetchLast and
  // FetchRecords go on using the last search that succeeded.
  if (*error) {
    ZOOM_resultset_destroy(set);
    return -1;
  }
  // From here the destructor releases the set; the newest one is at the back, where the fetches
  // look for it.
  sets_.push_back(set);
  return static_cast<long long>(ZOOM_resultset_size(set));
}

int ZoomAssociation::FetchLast(size_t position, std::string* addinfo) {
  if (sets_.empty()) {
    if (addinfo) addinfo->clear();
    return -1;
  }
  return FetchError(connection_, sets_.back(), position, addinfo);
}

int ZoomAssociation::FetchError(ZOOM_connection connection, ZOOM_resultset set, size_t position,
                                std::string* addinfo) {
  // The record belongs to the result set, so it is not destroyed here.
  return DiagnosticOf(connection, ZOOM_resultset_record(set, position), addinfo);
}

std::vector<FetchedRecord> ZoomAssociation::FetchRecords(size_t start, size_t count,
                                                         const char* syntax) {
  // Entry i stands for position start + i: with start 5 and count 3, out[2] is position 7.
  std::vector<FetchedRecord> out(count);
  if (sets_.empty()) {
    for (FetchedRecord& f : out) f.error = -1;
    return out;
  }
  ZOOM_resultset set = sets_.back();
  if (syntax) ZOOM_resultset_option_set(set, "preferredRecordSyntax", syntax);
  std::vector<ZOOM_record> records(count, nullptr);
  ZOOM_resultset_records(set, records.data(), start, count);
  for (size_t i = 0; i < count; ++i) {
    out[i].error = DiagnosticOf(connection_, records[i], &out[i].addinfo);
    // A missing record with no connection error would otherwise look like success. With -1 set
    // here, error 0 means that records[i] is not null, which the raw read below relies on.
    if (!records[i] && !out[i].error) out[i].error = -1;
    int length = 0;
    const char* raw = out[i].error ? nullptr : ZOOM_record_get(records[i], "raw", &length);
    if (raw) out[i].bytes.assign(raw, static_cast<size_t>(length));
  }
  return out;
}

std::vector<std::pair<std::string, long long>> ZoomAssociation::Scan(const char* pqf, int number,
                                                                     int position, int* error) {
  std::vector<std::pair<std::string, long long>> terms;
  // ZOOM's scan call has no parameters for these two; it reads them as text from the connection's
  // options, so they must be set before the scan.
  ZOOM_connection_option_set(connection_, "number", std::to_string(number).c_str());
  ZOOM_connection_option_set(connection_, "position", std::to_string(position).c_str());
  ZOOM_scanset scan = ZOOM_connection_scan(connection_, pqf);
  *error = Error();
  if (!*error) {
    for (size_t i = 0; i < ZOOM_scanset_size(scan); ++i) {
      size_t occurrences = 0;
      size_t length = 0;
      const char* term = ZOOM_scanset_term(scan, i, &occurrences, &length);
      // Term and length are copied while the scan set is alive, as the pointer refers to its
      // memory; a null term becomes an empty string.
      terms.emplace_back(std::string(term ? term : "", term ? length : 0),
                         static_cast<long long>(occurrences));
    }
  }
  // Reached after a failed scan too, which returns an empty list with *error set.
  ZOOM_scanset_destroy(scan);
  return terms;
}

}  // namespace qn::test
