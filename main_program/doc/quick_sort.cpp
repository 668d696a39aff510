#include "main_program/doc/quick_sort.h"

#include <cstdint>
#include <utility>

namespace {

constexpr size_t kSelectionSortMax = 8;

struct Sorter {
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

  // Moves the largest element to the end, then sorts the rest the same way; the first
  // of equal maxima is the one moved.
  void SelectionSort(size_t low, size_t high) const {
    while (high > low) {
      size_t largest = low;
      for (size_t i = low + 1; i <= high; ++i) {
        if (Compare(i, largest) > 0) largest = i;
      }
      Swap(largest, high);
      --high;
    }
  }
};

}  // namespace

void QuickSortWithContext(void* base, size_t count, size_t width, void* context, PFN_COMPARE_WITH_CONTEXT compare) {
  if (count < 2 || width == 0 || !base || !compare) return;
  const Sorter s{static_cast<uint8_t*>(base), width, context, compare};
  // The larger part waits and the smaller goes on, so the stack never holds more ranges
  // than the bits of a count.
  struct Range {
    size_t low, high;
  } stack[8 * sizeof(size_t)];
  size_t depth = 0;
  size_t low = 0;
  size_t high = count - 1;
  for (;;) {
    const size_t size = high - low + 1;
    if (size <= kSelectionSortMax) {
      s.SelectionSort(low, high);
    } else {
      s.Swap(low + size / 2, low);  // the pivot waits at the front
      size_t left = low;
      size_t right = high + 1;
      for (;;) {
        do ++left;
        while (left <= high && s.Compare(left, low) <= 0);
        do --right;
        while (right > low && s.Compare(right, low) >= 0);
        if (right < left) break;
        s.Swap(left, right);
      }
      s.Swap(low, right);
      // [low, right - 1] and [left, high] are left to sort; between them the pivot's equals.
      const size_t leftSize = right - low;
      const size_t rightSize = left <= high ? high - left + 1 : 0;
      const bool leftRuns = leftSize > 1;
      const bool rightRuns = rightSize > 1;
      if (leftRuns && rightRuns) {
        if (leftSize >= rightSize) {
          stack[depth++] = {low, right - 1};
          low = left;
        } else {
          stack[depth++] = {left, high};
          high = right - 1;
        }
        continue;
      }
      if (leftRuns) {
        high = right - 1;
        continue;
      }
      if (rightRuns) {
        low = left;
        continue;
      }
    }
    if (depth == 0) return;
    --depth;
    low = stack[depth].low;
    high = stack[depth].high;
  }
}
