// Moved to platform/svc/machine_places.h (the install's step, above process launch); this
// name forwards until its last includer names the new one.
#pragma once

#include "platform/svc/machine_places.h"
