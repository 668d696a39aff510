/*
 * Supplies the main program's steps to the shared login controller. It builds the account list
 * from the service storage manager and puts a proposed account in the box. It mirrors the
 * program-wide auto-login value into the check box. It marks a server-approved account as the
 * default login and makes the receive folder ready once a login is accepted.
 */
#include "main_program/startup/orbeam_login_controller.h"

#include <algorithm>

#include "account/account_storage.h"
#include "common/interfaces/listed_accounts.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "main_program/startup/app_startup.h"

namespace {

constexpr WCHAR kLastUser[] = u"LastUser";

}  // namespace

void OrbeamLoginHost::FillAccountList(AccountLoginController& login) {
  platform::ComPtr<IServiceStorageManager> manager;
  // The list is rebuilt only when the manager is obtained. Without a manager and with no proposal,
  // the entries and selection are left untouched.
  if (CallServiciceStorageGetManager(manager.Put()) == 0 && manager) {
    login.m_selected = -1;
    (void)ListedAccountNames(manager.Get(), &login.m_accounts);  // every name it gave, a refused one passed over
  } else if (m_proposed.empty()) {
    return;
  }
  // A proposal wins over LastUser. Its index is selected when listed, otherwise -1, and its text
  // stands in the box either way.
  if (!m_proposed.empty()) {
    const auto it = std::find(login.m_accounts.begin(), login.m_accounts.end(), m_proposed);
    login.m_selected = it != login.m_accounts.end() ? static_cast<int>(it - login.m_accounts.begin()) : -1;
    login.m_account = m_proposed;
    return;
  }
  if (login.m_accounts.empty()) return;
  // An empty LastUser prefix-matches every entry, so the first entry is selected.
  const std::u16string last = m_profile.GetString(kLoginSection, kLastUser, u"");
  int selected = -1;
  // Example: entries {"ann2", "ann"} and LastUser "ann". At i=0 the prefix match sets selected to
  // 0, then at i=1 the exact match sets 1 and stops.
  for (size_t i = 0; i < login.m_accounts.size(); ++i) {
    if (login.m_accounts[i] == last) {  // an exact match before the first that only begins with it
      selected = static_cast<int>(i);
      break;
    }
    if (selected < 0 && login.m_accounts[i].compare(0, last.size(), last) == 0) selected = static_cast<int>(i);
  }
  // With no exact or prefix match, the first entry is chosen. The list is known to be non-empty
  // here.
  login.m_selected = selected >= 0 ? selected : 0;
  login.m_account = login.m_accounts[login.m_selected];
}

bool OrbeamLoginHost::OnLoginOpened(AccountLoginController& login) {
  // Any non-zero program value shows as checked.
  login.m_autoLogin = m_autoLogin != 0;
  return false;
}

void OrbeamLoginHost::OnServerLogin(const std::u16string& account) { SetDefaultLoginAccount(account.c_str()); }

// Passes no out-pointer, so the folder is only made ready and no path is returned.
void OrbeamLoginHost::OnLoginAccepted() { PrepareReceiveFolder(nullptr); }
