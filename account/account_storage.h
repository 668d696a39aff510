// The programs' way into the account storages: the process-wide storage manager (the
// database created when there is none), a new account's storage filled after its first
// login or registration, the default login account, and the folders that files from the
// phone arrive in and exports go to.
#pragma once

#include "common/interfaces/service_storage_manager_interface.h"

// Non-negative on success: *manager holds one reference, or null when nothing is
// initialised and `create` is FALSE (or the storage library is missing). With `create`,
// a process without a manager opens the data folder's database, and creates it first only
// when no file of its name is there: a file that fails to open is never replaced (E_FAIL).
// The create call's result (0, or 1 when creating failed but the database opened) is
// returned. E_INVALIDARG for a null out-parameter; E_FAIL when no manager can be had.
// A process-wide manager whose database file was moved or removed since it opened it (an
// install replaced the database) is not handed out: the database at the name is opened
// anew as without a manager (null without `create` when there is none).
HRESULT GetStorageManager(IServiceStorageManager** manager, BOOL create);

// What a program's new accounts differ in; the defaults are the main program's.
struct NewAccountOptions {
  // Also writes @login_auto (this choice) and @login_status after @login_default: 1 for
  // an account made by a login, 0 for one made by a registration (no one logged in yet).
  BOOL bLoginState = FALSE;
  UINT uAutoLogin = 0;
  BOOL bLoggedIn = TRUE;
  // A failed Lock(kWrite) is no error: the account is then written without the lock.
  BOOL bLockOptional = FALSE;
  // A default shared folder the user does not have is left out (see AddShellSharedFolders).
  BOOL bSkipMissingFolders = FALSE;
  // The trace line of a caught exception is this name and " exception"; none for null.
  const WCHAR* pszTraceName = u"ServiceStorageCreateStorage";
};

// Creates the account's storage, writes its settings and its default shared folders under
// Lock(kWrite), and raises kServiceStorageManagerEventCreate on the manager once the account is
// on disk. `accessPassword` and `serial` may be null. The first failing step's result
// (E_FAIL after an exception); nothing written before it is rolled back.
HRESULT CreateAccountStorage(const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                             const WCHAR* displayName, const WCHAR* computerName, const WCHAR* serial,
                             const WCHAR* receiveFolder, const WCHAR* accessPassword,
                             const NewAccountOptions& options);
// The main program's new account.
HRESULT ServiceStorageCreateStorage(const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                                    const WCHAR* displayName, const WCHAR* computerName, const WCHAR* serial,
                                    const WCHAR* receiveFolder, const WCHAR* accessPassword);

// The desktop and the documents folder as shared folders of an account setting document.
// A folder without a path (no home folder) fails; with `skipMissing`, one without a path or
// without a folder at its path is left out.
HRESULT AddShellSharedFolders(ISmartStore* setting, BOOL skipMissing = FALSE);
// One shared folder with the id held in @max_id, which grows by one; `name` and
// `sendName` may be null. The first failing write's result.
HRESULT AddSharedFolderEntry(const WCHAR* name, ISmartStore* setting, const WCHAR* path, const WCHAR* sendName);

// Marks the account's storage as the default login (A-Z case folded) and every other one
// as not. The first failure ends the walk.
HRESULT SetDefaultLoginAccount(const WCHAR* account);

// Moves the desktop's receive folder of earlier versions into the data folder, or creates
// the receive folder there when missing, and hands its path out (a new array) when asked.
// The receive folder is the user's alone (0700): the string's name in the data folder when
// nothing lies there or it is the user's own folder, else the user's own "<name>-<16 hex
// digits>" next to it (platform/fs/users_own_folder.h), so that another member's folder
// keeps no one from receiving. E_FAIL without the product folder (no level on the way a
// link), for a desktop entry that is not a plain folder of the user's own (a link is never
// followed), when the move fails (a folder of the user's own already there is never
// replaced, a move across volumes is not attempted otherwise), or when the folder cannot
// be had.
HRESULT PrepareReceiveFolder(WCHAR** path);

// The export wizard's default file on the desktop, as a new array. E_INVALIDARG for null;
// E_FAIL without a desktop folder; E_OUTOFMEMORY.
HRESULT GetDefaultExportPath(WCHAR** path);
