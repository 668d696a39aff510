/*
 * Serves two pick commands by mapping each to a trace label and handing it to the file-download
 * base's PickFile. Names that match neither command return S_OK with nothing done. Create
 * allocates without throwing and runs InitHandler on the new handler. GetCommandNames exposes the
 * same two command pointers that kDownloads matches against.
 */
#include "service_provider/sync/service_command_contact_download.h"

#include <new>

#include "platform/base/wstr.h"

namespace {

constexpr WCHAR kPickContactFull[] = u"PICK_CONTACTFULL";
constexpr WCHAR kPickContactIncr[] = u"PICK_CONTACTINCR";

// The label of each command; it only travels with the download into its trace lines.
struct CONTACT_DOWNLOAD {
  const WCHAR* command;
  const WCHAR* label;
};

// Scanned in order and the first match wins; the two command names differ, so at most one entry
// matches.
const CONTACT_DOWNLOAD kDownloads[] = {
    {kPickContactFull, u"contactfull"},
    {kPickContactIncr, u"contactincr"},
};

}  // namespace

// Holds the same pointers as kDownloads, and its size is the count that GetCommandNames returns.
const WCHAR* const CServiceCommandContactDownload::s_pszCommandNames[2] = {kPickContactFull, kPickContactIncr};

IServiceCommandHandler* CServiceCommandContactDownload::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandContactDownload(owner);
  if (handler) handler->InitHandler();  // a failed initialisation leaves the handler without a folder
  return handler;
}

CServiceCommandContactDownload::CServiceCommandContactDownload(IServicesProvider* owner)
    : CServiceCommandFileDownload(owner) {}

CServiceCommandContactDownload::~CServiceCommandContactDownload() = default;

DWORD CServiceCommandContactDownload::GetHandlerType() { return ServiceCommandType("SCCD"); }

DWORD CServiceCommandContactDownload::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 2;
}

HRESULT CServiceCommandContactDownload::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                       DWORD* action, CStreamBuffer* sendBuffer) {
  if (!name || !document) return E_INVALIDARG;
  const WCHAR* label = nullptr;
  for (const CONTACT_DOWNLOAD& download : kDownloads) {
    // The match ignores case, so a lower-case command name selects the same download.
    if (platform::WStrICmp(name, download.command) == 0) {
      label = download.label;
      break;
    }
  }
  if (!label) return S_OK;
  // ResetCancel is called before every download, just ahead of PickFile.
  ResetCancel();
  const HRESULT hr = PickFile(name, document, label, sendBuffer);
  // The action is set only when PickFile succeeds and the caller passed a pointer; on failure the
  // caller's value is left alone.
  if (SUCCEEDED(hr) && action) *action = SERVICE_ACTION_SEND;
  return hr;
}
