// The settings pages' shared pieces (common to both desktop programs) over the main
// program's document.
#pragma once

#include "common/account/account_settings.h"
#include "main_program/storage_lock.h"
