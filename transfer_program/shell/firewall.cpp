/*
 * Logs each firewall request and changes nothing on the host. Each method writes one line to the
 * log file at the minimum trace level. The two queries clear their out-flag and answer E_NOTIMPL,
 * and the three changes answer S_OK.
 */
#include "transfer_program/shell/firewall.h"

#include "common/trace/trace.h"

HRESULT CTraceFirewall::GetFirewallEnabled(BOOL* enabled) {
  // A null out-pointer is accepted. Clearing the flag means a caller that ignores the result reads
  // the firewall as off.
  if (enabled) *enabled = FALSE;
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_MIN, u"Firewall: get enabled\r\n");
  return E_NOTIMPL;
}

HRESULT CTraceFirewall::PutFirewallEnabled(BOOL enabled) {
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_MIN, u"Firewall: put enabled %d\r\n", enabled);
  return S_OK;
}

HRESULT CTraceFirewall::FindOpenPort(LONG port, LONG protocol, BOOL* enabled) {
  if (enabled) *enabled = FALSE;
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_MIN, u"Firewall: find port %d/%d\r\n", port, protocol);
  return E_NOTIMPL;
}

HRESULT CTraceFirewall::AddOpenPort(const std::u16string& name, LONG port, LONG protocol, BOOL enabled) {
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_MIN, u"Firewall: add port %s %d/%d enabled %d\r\n", name, port, protocol,
              enabled);
  return S_OK;
}

HRESULT CTraceFirewall::AddAuthorizedApplication(const std::u16string& name, const std::u16string& imageFileName) {
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_MIN, u"Firewall: authorise %s (%s)\r\n", name, imageFileName);
  return S_OK;
}
