// An in-place quicksort whose comparison takes a context, for the views' row maps and
// the in-memory record tables. Ranges of 8 elements or fewer are sorted by selection;
// larger ones are split around their middle element, the larger part waiting on an
// explicit stack. Elements are swapped byte by byte. Not stable.
//
// The callers' comparisons need not be consistent (the record comparisons are not): every
// index stays inside its range whatever the comparison answers, so an inconsistent one
// gives an unsorted order, never a fault.
#pragma once

#include <cstddef>

using PFN_COMPARE_WITH_CONTEXT = int (*)(void* context, const void* a, const void* b);

void QuickSortWithContext(void* base, size_t count, size_t width, void* context, PFN_COMPARE_WITH_CONTEXT compare);
