// The file transfer program's folders: the shared data folder, the executable's folder,
// the receive folder's copy, the signed-in user's own folder, and a file test.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "transfer_program/shell/app_state.h"

// The data folder of every program (<common documents>/Vantyx/Orbeam), its levels created
// when missing: 1 with a new array in *path, 0 on failure (see GetAppDataFolder).
BOOL GetDataFolder(WCHAR** path);

// The folder of the running executable without a trailing separator; empty when unknown.
std::u16string GetExeFolder();

// A new array copy of the program's receive folder in *folder. S_OK (nothing done for a
// null out-parameter), or E_OUTOFMEMORY.
HRESULT DuplicateReceiveFolder(const AppState& state, WCHAR** folder);

// The signed-in user's own folder, for the user's pictures (UserImages), the message
// database (data.db) and the transfer log (logsts.json): <user data folder>/Parcelwing/
// <name>, each level created when missing with mode 0700. The name (UTF-8, as signed in)
// becomes one path component: a name longer than NAME_MAX bytes is shortened
// (platform/fs/fit_name.h, the digest over the whole name), then '.', '/', '\', NUL and
// control characters each turn into '_'. S_OK with the folder's path in *folder;
// E_INVALIDARG for a null out-parameter and for the names "", "." and ".."; E_FAIL when a
// level cannot be made or is not a folder (a link is never followed).
HRESULT GetUserDataFolder(std::string_view userNameUtf8, std::string* folder);

// True when the path is not empty and names something that exists and is not a folder.
bool FileExists(const WCHAR* path);
