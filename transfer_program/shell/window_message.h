// A window message as it travels on the bus or a thread's queue: its number and the two
// parameters. Only the typed helper of each message (Pack/Unpack) fills or reads them.
#pragma once

#include "platform/desktop/messages.h"

using platform::desktop::PackedMessage;
