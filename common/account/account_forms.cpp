/*
 * Sends one of the account forms as an HTTP POST and writes the reply to the caller's stream.
 * PostAccountForm finds the form's row in kForms, checks the arguments and calls Post, turning any
 * exception into an HRESULT. Post chooses the host, port and scheme by the row's service flag and
 * refuses hosts that are not configured. It loads the path, body template, agent and header
 * template from one of two string tables, puts the percent-encoded values into the body, and hands
 * everything to NetworkHttpPostForm.
 */
#include "common/account/account_forms.h"

#include <string>
#include <vector>

#include "common/account/account_strings.h"
#include "common/net/endpoints.h"
#include "common/net/network_http.h"
#include "common/text/percent_encoding.h"
#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"

namespace {

// The single trace line goes to both the debugger and the log file, and it carries only the form
// number and the result.
constexpr DWORD kTraceMask = TRACE_DEBUGGER | TRACE_LOGFILE;

// The service host's string table and the numbers of its one form's texts.
constexpr char kServiceTable[] = "service_host";
// These ids are looked up in kServiceTable, and only for rows whose service flag is set.
enum : UINT { IDS_SERVICE_PATH = 130, IDS_SERVICE_HEADER = 131, IDS_SERVICE_AGENT = 132, IDS_SERVICE_FORM = 135 };

// `values` is the number of inserts the body template takes; PostAccountForm requires the caller's
// count to equal it exactly.
struct FormRow {
  ACCOUNT_FORM form;
  UINT pathId;
  UINT bodyId;
  DWORD values;
  bool service;  // the service host's form: its own texts, sent to the sync host
};

// The lookup keeps the last matching row, so each form must appear once; the two sync PC forms
// share a body template but not a path.
constexpr FormRow kForms[] = {
    {ACCOUNT_FORM_AUTHENTICATE, IDS_PATH_AUTHENTICATE, IDS_FORM_AUTHENTICATE, 3, false},
    {ACCOUNT_FORM_ADD_PC, IDS_PATH_ADD_PC, IDS_FORM_ADD_PC, 4, false},
    {ACCOUNT_FORM_REGISTER, IDS_PATH_REGISTER, IDS_FORM_REGISTER, 8, false},
    {ACCOUNT_FORM_ACCOUNT_SETTING, IDS_PATH_ACCOUNT_SETTING, IDS_FORM_ACCOUNT_SETTING, 6, false},
    {ACCOUNT_FORM_SERIAL_SETTING, IDS_PATH_SERIAL_SETTING, IDS_FORM_SERIAL_SETTING, 6, false},
    {ACCOUNT_FORM_MD_UNLINK, IDS_PATH_MD_UNLINK, IDS_FORM_MD_UNLINK, 3, false},
    {ACCOUNT_FORM_SYNC_PC_ENABLE, IDS_PATH_SYNC_PC_ENABLE, IDS_FORM_SYNC_PC, 3, false},
    {ACCOUNT_FORM_SYNC_PC_DISABLE, IDS_PATH_SYNC_PC_DISABLE, IDS_FORM_SYNC_PC, 3, false},
    {ACCOUNT_FORM_DELETE_PC, IDS_SERVICE_PATH, IDS_SERVICE_FORM, 3, true},
};

// Each value as its UTF-8 bytes, in the HTML forms' encoding.
std::u16string FormEncode(const WCHAR* value) {
  const std::string encoded = PercentEncode(platform::Utf16ToUtf8(value), kHtmlFormSet);
  // Each unit of the encoded text becomes one UTF-16 unit, so it can serve as a format insert.
  return std::u16string(encoded.begin(), encoded.end());
}

// The expanded header template as CR LF separated lines, every one of them sent: the
// template's own Host, Content-Length and User-Agent win over what the client would add.
std::u16string HeaderLines(std::u16string_view expanded) {
  std::u16string lines;
  size_t at = 0;
  while (at < expanded.size()) {
    // A final piece with no LF runs to the end of the text, and `at` then steps past it, which
    // ends the loop.
    size_t end = expanded.find(u'\n', at);
    if (end == std::u16string_view::npos) end = expanded.size();
    std::u16string_view line = expanded.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == u'\r' || line.back() == u' ')) line.remove_suffix(1);
    while (!line.empty() && line.front() == u'\r') line.remove_prefix(1);
    // Blank lines and lines without a colon are dropped, so a template's trailing CR LF adds no
    // empty header line.
    if (line.empty() || line.find(u':') == std::u16string_view::npos) continue;
    lines.append(line);
    lines += u"\r\n";
  }
  return lines;
}

HRESULT Post(const FormRow& row, const WCHAR* const* values, IBasicStream* reply) {
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  // A service row goes to the sync host with its forms port and scheme; all other rows go to the
  // web host.
  const std::string& host = row.service ? endpoints.syncHost : endpoints.webHost;
  const WORD port = row.service ? endpoints.syncFormsPort : endpoints.webHostPort;
  const bool secure = row.service ? endpoints.syncFormsHttps : endpoints.webHostHttps;
  // Credentials go to the configured hosts only.
  if (!IsConfiguredHost(host)) return E_FAIL;

  auto text = [&row](UINT id) { return row.service ? platform::FindString(kServiceTable, id) : LoadAccountString(id); };
  const WCHAR* pathText = text(row.pathId);
  const WCHAR* bodyTemplate = text(row.bodyId);
  const WCHAR* agent = text(row.service ? UINT(IDS_SERVICE_AGENT) : UINT(IDS_HTTP_AGENT));
  const WCHAR* headerTemplate = text(row.service ? UINT(IDS_SERVICE_HEADER) : UINT(IDS_HTTP_HEADER));
  // A missing string fails before anything is sent.
  if (!pathText || !bodyTemplate || !agent || !headerTemplate) return E_FAIL;
  // The Referer carries the path as the string table has it; the request line needs its '/'.
  const std::u16string tablePath = pathText;
  std::u16string path = tablePath;
  // For example, "account/add" becomes "/account/add", and an empty path becomes "/".
  if (path.empty() || path[0] != u'/') path.insert(path.begin(), u'/');

  std::vector<std::u16string> encoded;
  // This relies on PostAccountForm having checked that there are row.values entries and that none
  // is null.
  for (DWORD i = 0; i < row.values; ++i) encoded.push_back(FormEncode(values[i]));
  std::vector<platform::FormatArg> inserts;
  for (const std::u16string& value : encoded) inserts.push_back(platform::MakeFormatArg(value));
  const std::string body = platform::Utf16ToUtf8(platform::FormatMessageArgs(bodyTemplate, inserts.data(), inserts.size()));

  const std::u16string wideHost = platform::Utf8ToUtf16(host);
  // This is the body's length in UTF-8 bytes after conversion; a 42-byte body gives "42".
  const std::u16string length = platform::Format(u"%d", int(body.size()));
  // The fourth insert is a newline, which HeaderLines then splits on.
  const std::u16string headers = HeaderLines(platform::FormatMessage(headerTemplate, wideHost, tablePath, length, u"\n"));
  return NetworkHttpPostForm(headers.c_str(), body.data(), DWORD(body.size()), wideHost.c_str(), port,
                             secure ? TRUE : FALSE, path.c_str(), agent, kAccountReplyMaxBytes, reply);
}

}  // namespace

HRESULT PostAccountForm(ACCOUNT_FORM form, const WCHAR* const* values, DWORD count, IBasicStream* reply) {
  const FormRow* row = nullptr;
  for (const FormRow& r : kForms) {
    if (r.form == form) row = &r;
  }
  // A count of zero with null values passes only for a form that takes no values.
  if (!row || !reply || count != row->values || (count && !values)) return E_INVALIDARG;
  for (DWORD i = 0; i < count; ++i) {
    if (!values[i]) return E_INVALIDARG;
  }
  HRESULT hr;
  // Failed string or vector allocations become E_OUTOFMEMORY and any other exception becomes
  // E_FAIL, so no exception leaves this function.
  try {
    hr = Post(*row, values, reply);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  // Early E_INVALIDARG returns are not traced.
  TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"PostAccountForm form(%d) hr(0x%x)\r\n", int(form), DWORD(hr));
  return hr;
}
