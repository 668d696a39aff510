// The data folder of every program: <common documents>/Vantyx/Orbeam.
#pragma once

#include "platform/base/types.h"

// Finds the data folder and creates its two levels when missing (group-only, so that
// every program of the product group shares it). On success *path receives an
// array-allocated path without a trailing separator, freed by the caller, and the result
// is 1. 0 on failure (path left alone): a null out-parameter, a missing common documents
// folder, or a level that cannot be created or is refused: a symlink, not a folder,
// writable by others, or owned by another user outside the parent's group.
BOOL GetAppDataFolder(WCHAR** path);
