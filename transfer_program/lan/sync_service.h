// The sync service as the LAN part reaches it: the associated-device list and the upload
// path, both on the sync host of the endpoint configuration. Both requests carry the
// account's credentials, so they follow the rules of the account forms: https with
// certificate checks unless the configuration names plain http for the sync host's forms
// (VANTYX_SYNC_FORMS_SCHEME, VANTYX_SYNC_FORMS_PORT), no redirect followed, no "Expect",
// credentials only to a configured host, and neither the URL nor the body traced.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "transfer_program/shell/app_state.h"

inline constexpr char kDeviceListPath[] = "/pc/mobileDevice";
inline constexpr char kUploadPath[] = "/pc/file/upload";

struct SyncServiceTarget {
  std::string host;
  bool https = true;
  WORD port = 443;
  // The user agent: the application's name (its title in the string table), UTF-8.
  std::string agent = "Parcelwing";
};

// The target in effect, read from the endpoint configuration on every call.
SyncServiceTarget GetSyncServiceTarget();

// "scheme://host:port" + path; false when the host is not a plain name or address, or is
// not one of the configured hosts (credentials go nowhere else).
bool BuildSyncServiceUrl(const SyncServiceTarget& target, std::string_view path, std::string* url);

// The signed-in account as typed at login, in UTF-8.
class ISyncAccount {
 public:
  virtual ~ISyncAccount() = default;
  // False when nobody is signed in.
  virtual bool SignedInAccount(std::string* userName, std::string* password) = 0;
};

// The login the application state holds; none after a reset.
class CAppStateSyncAccount : public ISyncAccount {
 public:
  explicit CAppStateSyncAccount(const AppState& state) : m_state(state) {}
  bool SignedInAccount(std::string* userName, std::string* password) override;

 private:
  const AppState& m_state;
};
