/*
 * Adapts QuickSortWithContext's untyped array to quick_sort::Sort. ByteSorter addresses element i
 * at base + i * width and hands the caller's context to every comparison.
 */
#include "main_program/doc/quick_sort.h"

#include <cstdint>
#include <utility>

namespace {

// Elements of any width, swapped byte by byte.
struct ByteSorter {
  uint8_t* base;
  size_t width;
  void* context;
  PFN_COMPARE_WITH_CONTEXT compare;

  uint8_t* At(size_t i) const { return base + i * width; }
  int Compare(size_t a, size_t b) const { return compare(context, At(a), At(b)); }
  void Swap(size_t a, size_t b) const {
    if (a == b) return;
    uint8_t* x = At(a);
    uint8_t* y = At(b);
    for (size_t i = 0; i < width; ++i) std::swap(x[i], y[i]);
  }
};

}  // namespace

void QuickSortWithContext(void* base, size_t count, size_t width, void* context, PFN_COMPARE_WITH_CONTEXT compare) {
  // A zero width, null base or null comparison leaves the array untouched; counts below 2 return
  // inside Sort.
  if (width == 0 || !base || !compare) return;
  quick_sort::Sort(ByteSorter{static_cast<uint8_t*>(base), width, context, compare}, count);
}
