// The account web service's form posts: the one place where every form of the system is
// sent. A form's path, body template and user agent come from the string tables; its
// host, scheme and port from the endpoint configuration.
//
// On the wire: each value is percent-encoded (application/x-www-form-urlencoded, UTF-8)
// and put in the template's place for it, so the names, their order and a doubled "&"
// of a template stay as they are. The header lines come from the header template, less
// Host, Content-Length, Proxy-Connection and its browser User-Agent, which the HTTP client
// writes itself (the agent being the form's). https with certificate checks unless the
// configuration names plain http; no redirect is followed; the reply is capped at 1 MiB.
// Neither a body nor a header of a form is traced: they hold passwords and access codes.
#pragma once

#include "common/streams/basic_stream.h"

enum ACCOUNT_FORM : int {
  ACCOUNT_FORM_AUTHENTICATE,     // account, password, MAC list
  ACCOUNT_FORM_ADD_PC,           // account, password, first MAC, computer name
  ACCOUNT_FORM_REGISTER,         // account, password, confirmation, name, computer, MACs, serial, language
  ACCOUNT_FORM_ACCOUNT_SETTING,  // e-mail, password, name, computer name, MAC list, "000000"
  ACCOUNT_FORM_SERIAL_SETTING,   // e-mail, password, name, computer name, MAC list, box serial
  ACCOUNT_FORM_MD_UNLINK,        // e-mail, password, device identifier
  ACCOUNT_FORM_SYNC_PC_ENABLE,   // e-mail, password, MAC list
  ACCOUNT_FORM_SYNC_PC_DISABLE,  // e-mail, password, MAC list
  ACCOUNT_FORM_DELETE_PC,        // e-mail, password, first MAC; to the sync host, the service's agent
};

// The reply body's largest accepted size.
inline constexpr DWORD kAccountReplyMaxBytes = 1024 * 1024;

// Posts the form with `count` values (exactly as many as its template takes, none null)
// and appends the reply body to `reply`. 1 on success; E_INVALIDARG for an unknown form,
// a wrong count, a null value or a null reply; E_FAIL when the host is not configured,
// the status is not 200 (also a redirect) or the reply is too long; the transport's
// failure otherwise (NetworkHttpPostForm).
HRESULT PostAccountForm(ACCOUNT_FORM form, const WCHAR* const* values, DWORD count, IBasicStream* reply);
