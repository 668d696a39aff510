// Forwards to file_system_identity.h for the includes that still name this file; goes when
// they name that one.
#pragma once

#include "platform/fs/file_system_identity.h"
