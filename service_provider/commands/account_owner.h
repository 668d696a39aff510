// The local user who owns the service's account: the one user whose own registry hive
// holds the account's login key. The account settings say which account it is, but
// any member of the product group may write them; the owner comes from the file
// system (the registry's FindKeyHolders), and the phone's file commands act with that
// user's rights only.
#pragma once

#include "platform/fs/file_system_identity.h"
#include "service_provider/base/services_provider.h"

// S_OK and the owner in *user. E_ACCESSDENIED (traced by `command`) when no user or more
// than one holds the login key, or the account has no name that can be a key.
HRESULT FindAccountOwner(IServicesProvider* owner, const WCHAR* command, platform::FileSystemUser* user);
