/*
 * Handles the MOBILE_DEVICE_INFO command from a phone: reads three text items from the received
 * document, then writes the maker and model under the phone's DID entry in the account settings.
 * All three reads finish before any storage call. The write runs inside WithAccountSetting with a
 * flush lock. The storage event goes out only after a new entry was added and the settings saved.
 * Nothing is sent back.
 */
#include "service_provider/commands/service_command_mobile_device_info.h"

#include <new>

#include "common/interfaces/raise_storage_event.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
// One text serves as the registered command name and as the key passed to each GetStringAt call.
constexpr const WCHAR* kCommand = u"MOBILE_DEVICE_INFO";

constexpr DWORD kParamManufacturer = 0x10032;
constexpr DWORD kParamDid = 0x10033;
constexpr DWORD kParamDname = 0x10034;

}  // namespace

const WCHAR* const CServiceCommandMobileDeviceInfo::s_pszCommandNames[1] = {kCommand};

IServiceCommandHandler* CServiceCommandMobileDeviceInfo::Create(IServicesProvider* owner) {
  return new (std::nothrow) CServiceCommandMobileDeviceInfo(owner);
}

DWORD CServiceCommandMobileDeviceInfo::GetHandlerType() { return ServiceCommandType("SCMI"); }

DWORD CServiceCommandMobileDeviceInfo::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandMobileDeviceInfo::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*,
                                                        DWORD*, CStreamBuffer*) {
  // A name that is not this handler's is not an error: S_OK lets the caller carry on.
  if (!name || platform::WStrICmp(name, kCommand) != 0) return S_OK;
  if (!GetOwner()) return E_UNEXPECTED;
  if (!document) return E_INVALIDARG;
  // Every field is read before the storage is touched: a missing one changes nothing.
  OutText manufacturer, did, model;
  HRESULT hr =
      document->GetStringAt(kParamManufacturer, nullptr, kCommand, &manufacturer.pszText, &manufacturer.cchText);
  if (SUCCEEDED(hr)) hr = document->GetStringAt(kParamDid, nullptr, kCommand, &did.pszText, &did.cchText);
  if (SUCCEEDED(hr)) hr = document->GetStringAt(kParamDname, nullptr, kCommand, &model.pszText, &model.cchText);
  if (FAILED(hr)) return hr;
  // The DID text is the item key for the add and both string writes.
  const std::u16string phone = did.Str();

  ComPtr<IServiceStorage> storage;
  hr = GetAccountStorage(&storage);
  if (FAILED(hr)) return hr;
  try {
    return ::WithAccountSetting(storage.Get(), StorageLockMode::kFlush, [&](ISmartStore* setting) {
      // Set only when AddItem succeeded, so neither a phone already listed nor a failed add raises
      // the event.
      bool isNew = false;
      HRESULT hr = S_OK;
      if (!setting->HasItem(SETTING_PHONES, nullptr, phone.c_str())) {
        hr = setting->AddItem(SETTING_PHONES, nullptr, phone.c_str());
        isNew = SUCCEEDED(hr);
      }
      // The first failure skips every later step, and its code is returned from the lambda and
      // then from RecieveCommand.
      if (SUCCEEDED(hr))
        hr = setting->SetStringAt(SETTING_PHONE_MANUFACTURER, nullptr, phone.c_str(), manufacturer.Str().c_str());
      if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_PHONE_MODEL, nullptr, phone.c_str(), model.Str().c_str());
      if (SUCCEEDED(hr)) hr = setting->Save();
      if (SUCCEEDED(hr) && isNew) RaiseStorageEvent(storage.Get(), kServiceStorageEventMobileInfo);
      return hr;
    });
  } catch (...) {
    // Any exception from the storage calls or the string conversions is traced and turned into
    // E_FAIL, so none leaves the handler.
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandMobileDeviceInfo::InitHandler exception");
    return E_FAIL;
  }
}
