#include "service_provider/commands/service_command_mobile_device_info.h"

#include <new>

#include "common/events/event.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;
constexpr const WCHAR* kCommand = u"MOBILE_DEVICE_INFO";

constexpr DWORD kParamManufacturer = 0x10032;
constexpr DWORD kParamDid = 0x10033;
constexpr DWORD kParamDname = 0x10034;

// The phones of the account, keyed by device id, and their members.
constexpr DWORD kSettingPhones = 0x40000;
constexpr DWORD kSettingManufacturer = 0x40004;
constexpr DWORD kSettingModel = 0x40005;

HRESULT RaiseMobileInfoEvent(IServiceStorage* storage) {
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  const HRESULT hr = event->Initialize(nullptr, u"ServiceStorageEventMobileInfo");
  if (FAILED(hr)) return hr;
  return storage->Dispatch(event.Get());
}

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
  const std::u16string phone = did.Str();

  ComPtr<IServiceStorage> storage;
  hr = GetOwner()->GetStorage(storage.Put());
  if (FAILED(hr)) return hr;
  bool locked = false;
  try {
    hr = storage->Lock(2);
    if (FAILED(hr)) return hr;
    locked = true;
    ComPtr<ISmartStore> setting;
    if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) || !setting) hr = E_FAIL;
    bool isNew = false;
    if (SUCCEEDED(hr) && !setting->HasItem(kSettingPhones, nullptr, phone.c_str())) {
      hr = setting->AddItem(kSettingPhones, nullptr, phone.c_str());
      isNew = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr))
      hr = setting->SetStringAt(kSettingManufacturer, nullptr, phone.c_str(), manufacturer.Str().c_str());
    if (SUCCEEDED(hr)) hr = setting->SetStringAt(kSettingModel, nullptr, phone.c_str(), model.Str().c_str());
    if (SUCCEEDED(hr)) hr = setting->Save();
    if (SUCCEEDED(hr) && isNew) RaiseMobileInfoEvent(storage.Get());
    const HRESULT unlocked = storage->Unlock(2);
    return FAILED(hr) ? hr : unlocked;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandMobileDeviceInfo::InitHandler exception");
    if (locked) storage->Unlock(2);
    return E_FAIL;
  }
}
