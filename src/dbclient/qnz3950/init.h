// YAZ's init handler: creates the association's session, checks the client's
// credentials against "z39auth", "z39user" and "z39pass", installs the request
// handlers, names the implementation, settles the code sets of query terms and
// records, and switches the association thread into throw mode.
#pragma once

#include <yaz/backend.h>

namespace qn {

class CClientContext;

// Implementation identification given to clients.
inline constexpr const char* kImplementationId =
    "Quenrel Z39.50 Server V4 V2.01.01.CURRENT_BUILD_NUMBER";
inline constexpr const char* kImplementationName = "QNZ3950";
inline constexpr const char* kImplementationVersion = "V2.01.01.CURRENT_BUILD_NUMBER";

// YAZ's init handler; none when the result cannot be allocated.
bend_initresult* BendInit(bend_initrequest* request);
// Creates and configures the session; the result's handle is the session also
// when the client is refused.
void InitSession(bend_initrequest* request, bend_initresult* result);
// True when the client may go on; otherwise the result's code and text are set.
bool CheckAuthentication(bend_initrequest* request, bend_initresult* result);
// "z39auth" as the credential check reads it, 0 or 1. A value that is no
// number ("yes", "off") would read as 0 and let every client in: it leaves the
// check on instead.
int AuthenticationSetting(const CClientContext* context);
// True when "z39auth" is set to a value that is no number.
bool AuthenticationSettingIsNoNumber(const CClientContext* context);
// The record code-set mode (0 ISO-8859-2, 1 ANSEL, 2 UTF-8): "z39charset",
// or 0 when the client proposes ISO-8859-2 (in any spelling YAZ's names allow).
int SelectCharsetMode(bend_initrequest* request, void* nmem, int configured_mode);

}  // namespace qn
