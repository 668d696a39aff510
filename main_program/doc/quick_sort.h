// An in-place quicksort whose comparison takes a context, for the views' row maps and
// the in-memory record tables. Ranges of 8 elements or fewer are sorted by selection;
// larger ones are split around their middle element, the larger part waiting on an
// explicit stack. Elements are swapped byte by byte. Not stable.
//
// The callers' comparisons need not be consistent (the record comparisons are not): every
// index stays inside its range whatever the comparison answers, so an inconsistent one
// gives an unsorted order, never a fault.
//
// QuickSortElements runs the same steps over typed elements with an inlined comparison:
// given comparisons that answer alike, it leaves the same order as QuickSortWithContext.
#pragma once

#include <cstddef>
#include <utility>

using PFN_COMPARE_WITH_CONTEXT = int (*)(void* context, const void* a, const void* b);

void QuickSortWithContext(void* base, size_t count, size_t width, void* context, PFN_COMPARE_WITH_CONTEXT compare);

namespace quick_sort {

constexpr size_t kSelectionSortMax = 8;

// Moves the largest element to the end, then sorts the rest the same way; the first of
// equal maxima is the one moved. `s` offers Compare(i, j) and Swap(i, j).
template <class Sorter>
void SelectionSort(const Sorter& s, size_t low, size_t high) {
  while (high > low) {
    size_t largest = low;
    for (size_t i = low + 1; i <= high; ++i) {
      if (s.Compare(i, largest) > 0) largest = i;
    }
    s.Swap(largest, high);
    --high;
  }
}

template <class Sorter>
void Sort(const Sorter& s, size_t count) {
  if (count < 2) return;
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
      SelectionSort(s, low, high);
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

template <class T, class Comparison>
struct ElementSorter {
  T* base;
  Comparison& compare;
  int Compare(size_t a, size_t b) const { return compare(base[a], base[b]); }
  void Swap(size_t a, size_t b) const {
    if (a != b) std::swap(base[a], base[b]);
  }
};

}  // namespace quick_sort

// `compare(a, b)` answers as the comparison of QuickSortWithContext: below 0, 0, above 0.
template <class T, class Comparison>
void QuickSortElements(T* base, size_t count, Comparison compare) {
  if (!base) return;
  quick_sort::Sort(quick_sort::ElementSorter<T, Comparison>{base, compare}, count);
}
