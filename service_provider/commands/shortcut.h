// Shortcuts: on this system a shortcut is a symbolic link, and its target is where the
// link finally leads (every link on the way followed).
#pragma once

#include "platform/base/types.h"

// The resolved absolute target of the link at `path` as a new array (delete[] by the
// caller); null when the path is not a link or leads nowhere.
WCHAR* ResolveShortcut(const WCHAR* path);

// 1 when `path` names a symbolic link (not followed), else 0 (also for null).
BOOL IsShortcut(const WCHAR* path);
