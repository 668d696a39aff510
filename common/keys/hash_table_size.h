// The sizes of the hash tables of the key stores and the file-information table. No state.
#pragma once

#include "platform/base/types.h"

// The hash-table size for about n entries: the first odd number from (n rounded down to
// even) + 3 that no odd divisor from 3 up to its half divides.
UINT NextPrime(UINT n);
