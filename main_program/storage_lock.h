// The storage lock guard is shared with the file transfer program.
#pragma once

#include "common/account/storage_lock.h"
