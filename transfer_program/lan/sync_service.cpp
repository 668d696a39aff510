/*
 * Reads the sync service's host, scheme and port from the endpoint configuration on every call,
 * and takes the user agent from the application title. URLs are built only for configured hosts,
 * and the signed-in login comes from the application state.
 */
#include "transfer_program/lan/sync_service.h"

#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/net/http_client.h"
#include "transfer_program/shell/parcelwing_strings.h"

SyncServiceTarget GetSyncServiceTarget() {
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  SyncServiceTarget target;
  target.host = endpoints.syncHost;
  target.https = endpoints.syncFormsHttps;
  target.port = endpoints.syncFormsPort;
  const std::u16string name = LoadParcelwingString(IDS_PW_APP_TITLE);
  // An empty title keeps the default agent.
  if (!name.empty()) target.agent = platform::Utf16ToUtf8(name);
  return target;
}

bool BuildSyncServiceUrl(const SyncServiceTarget& target, std::string_view path, std::string* url) {
  if (!IsConfiguredHost(target.host)) return false;
  return platform::BuildHttpUrl(target.host, target.port, std::string(path), *url, target.https);
}

bool CAppStateSyncAccount::SignedInAccount(std::string* userName, std::string* password) {
  const AppLogin login = m_state.Login();
  // With no user name, the outputs are left untouched.
  if (!login.userName) return false;
  *userName = login.userNameUtf8;
  *password = login.passwordUtf8;
  return true;
}
