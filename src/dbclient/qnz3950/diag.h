// What every request handler of the gateway shares: its two log writers, the
// Bib-1 diagnostic setters (the first code and the first text stay), the catch
// ladder around each handler body, the check before each request that the
// Quenrel server can be used, and the close handler that ends an association.
// No exception leaves a handler towards YAZ.
#pragma once

#include <yaz/backend.h>

#include <cstdint>
#include <functional>
#include <string>

namespace qn {

class CZ3950Session;

// The bootstrap's log writer (no channel name) and the handlers' ("Z3950").
// The level word's low three bits are the level; 8 asks for an echo on
// standard error. BackendLog returns 1 when a line was handed to the sink.
void ServerLog(uint32_t flags, const wchar_t* format, ...);
int BackendLog(uint32_t flags, const wchar_t* format, ...);

// Diagnostic texts of the gateway.
inline constexpr const char* kFatalProcessingError = "Fatal processing error occured";
inline constexpr const char* kServerUnreachable = "Quenrel server unreachable";
inline constexpr const char* kServerStopping = "Server stopping";

// The code becomes the request's code only while that is 0; the text (copied
// onto the request's stream) only while the request has none and the text is
// not empty. Return 0.
int SetDiagnostic(bend_fetch_rr* request, int code, const char* text);
int SetDiagnostic(bend_scan_rr* request, int code, const char* text);
int SetPresentDiagnostic(bend_present_rr* request, int code, const char* text);
int SetSearchDiagnostic(bend_search_rr* request, int code, const char* text);
// Diagnostic 14 with the text, only for a non-zero ladder code.
void SetDiagnosticIf(bend_fetch_rr* request, int ladder_code, const char* text);
void SetDiagnosticIf(bend_scan_rr* request, int ladder_code, const char* text);
void SetSearchDiagnosticIf(bend_search_rr* request, int ladder_code, const char* text);

// Runs body inside the handlers' catch ladder (break 0, signal -8, network -1,
// runtime -2, client library -3, out of memory -4, logic and other standard
// errors -5, anything else -6), logging each caught exception's text through
// BackendLog. 0 when body returned normally.
int RunHandlerLadder(const std::function<void()>& body);

// True when the request may go to the server: the connection stands, the
// descriptor is loaded and the library records are (or now get) loaded.
// Otherwise every result set of the session loses its hit set, the log says
// why, the request gets diagnostic 14 "Quenrel server unreachable", and false.
bool CheckConnection(CZ3950Session* session, bend_search_rr* request);
bool CheckConnection(CZ3950Session* session, bend_fetch_rr* request);
bool CheckConnection(CZ3950Session* session, bend_present_rr* request);
bool CheckConnection(CZ3950Session* session, bend_scan_rr* request);

// A request's database names that are not the one database served, logged at
// level 2 (the client's diagnostic, 23 or 109, says no more): `request` names
// the request, `count` is how many names it gave and `name` the one given.
void LogDatabaseRefused(const wchar_t* request, int count, const std::string& name);

// Loads the library records under the reload lock with a temporary manager
// object in the program context's requesting-manager field; the program manager
// is put back and the temporary one closed also when the load throws. True when
// the records are loaded afterwards (also by another association meanwhile);
// a load that throws an error (its text is logged) is a failed load.
bool LoadLibraryRecords();

// Ends an association's session: with a live manager object the server is asked
// to drop every hit set and the manager is closed; then the session is freed,
// also when a step before throws.
void CloseSession(CZ3950Session* session);
// YAZ's close handler: CloseSession inside the catch ladder.
void BendClose(void* handle);

// What the connection check asks of the server connection. Tests may replace it.
namespace connection_services {
// The network driver reports a connection to the server.
bool IsServerConnected();
// A database descriptor is loaded.
bool IsDescriptorLoaded();
// The library record of the calling thread's database context is loaded
// (its atomic flag).
bool IsLibraryRecordLoaded();
// Loads the library records through the manager in the context's
// requesting-manager field; 0 on success, else an error code; may throw.
int RunLibraryLoader();

struct Services {
  bool (*is_server_connected)();
  bool (*is_descriptor_loaded)();
  bool (*is_library_record_loaded)();
  int (*run_library_loader)();
};
Services SetServicesForTest(const Services& services);
}  // namespace connection_services

}  // namespace qn
