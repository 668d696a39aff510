/*
 * Finds the one local user holding the account's login key: the account's e-mail names a key under
 * the login key from the service strings, the registry lists the users holding that key, and
 * exactly one holder is looked up as the user. Every other outcome is traced under the command's
 * name and refused.
 */
#include "service_provider/commands/account_owner.h"

#include <new>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/last_error.h"
#include "platform/proc/process_limits.h"
#include "platform/reg/registry.h"
#include "service_provider/base/service_strings.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;

HRESULT ReadAccountName(IServicesProvider* owner, std::u16string* email) {
  return ReadAccountSetting(
      owner, [&](ISmartStore* setting) { return ReadSettingText(setting, SETTING_ACCOUNT_EMAIL, email); });
}

// One key name: a name that would reach another key of the hive is no account's.
bool IsKeyName(const std::u16string& name) {
  return !name.empty() && name.find_first_of(u"\\/") == std::u16string::npos;
}

}  // namespace

HRESULT FindAccountOwner(IServicesProvider* owner, const WCHAR* command, platform::FileSystemUser* user) {
  if (!owner || !user) return E_INVALIDARG;
  try {
    std::u16string email;
    const WCHAR* loginKey = GetServiceString(IDS_REGISTRY_LOGIN_KEY);
    std::vector<uint32_t> holders;
    // holders stays empty when an earlier condition failed, so the shortage test below applies in
    // that case too.
    if (loginKey && SUCCEEDED(ReadAccountName(owner, &email)) && IsKeyName(email) &&
        platform::FindKeyHolders((std::u16string(loginKey) + u"\\" + email).c_str(), &holders) ==
            platform::ERROR_SUCCESS &&
        holders.size() == 1 && platform::LookupFileSystemUser(holders[0], user)) {
      return S_OK;
    }
    // The registry folder and the hives are read through descriptors: a process out of
    // them finds no holder, which is not the account's fault.
    if (const std::string shortage = holders.empty() ? platform::DescriptorShortage() : std::string();
        !shortage.empty()) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"%s: the account's owner cannot be looked up (%S), file access refused\r\n",
                  command ? command : u"", shortage);
      return E_ACCESSDENIED;
    }
    // Also reached with one holder that LookupFileSystemUser could not resolve; the traced count
    // is then 1.
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"%s: the account has no single owner (%u), file access refused\r\n",
                command ? command : u"", DWORD(holders.size()));
    return E_ACCESSDENIED;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
