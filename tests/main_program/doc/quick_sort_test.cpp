/*
 * Checks QuickSortWithContext against std::sort over many sizes and value spreads, then checks
 * that wide elements move whole, that a comparator answering at random still leaves a permutation
 * of the input, and that QuickSortElements leaves the same order as the byte-wise sort. Each
 * comparator gets its state through the opaque context pointer: a call counter, a random engine or
 * a key table.
 */
#include "main_program/doc/quick_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Counted {
  int calls = 0;
};

// Counts every call through the context, so the tests can check that arrays of fewer than two
// elements are never compared.
int CompareInts(void* context, const void* a, const void* b) {
  ++static_cast<Counted*>(context)->calls;
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Elements wider than a word, ordered by their first field only.
struct Row {
  int key;
  // Filled from the key in each row, so a swap that moved only part of a row would leave
  // characters that no longer match the key.
  char payload[13];
};

int CompareRows(void*, const void* a, const void* b) {
  // Subtraction is enough here because keys lie in 0..49; the context is ignored, so callers pass
  // nullptr.
  return static_cast<const Row*>(a)->key - static_cast<const Row*>(b)->key;
}

// Answers at random: no order exists, but the sort must stay inside the array.
int CompareAtRandom(void* context, const void*, const void*) {
  // random() % 3 is 0, 1 or 2, so the answer is -1, 0 or 1.
  return int((*static_cast<std::mt19937*>(context))() % 3) - 1;
}

TEST(QuickSortWithContext, SortsLikeStdSort) {
  std::mt19937 random(20130609);
  std::vector<size_t> sizes = {0, 1, 2, 3, 7, 8, 9, 10, 16, 17, 100, 1000, 2000};
  for (int i = 0; i < 40; ++i) sizes.push_back(random() % 2001);
  for (size_t size : sizes) {
    for (int range : {3, 1000, 1 << 30}) {  // many duplicates, some, hardly any
      std::vector<int> values(size);
      // Values spread evenly around zero: with range 3 they are -1, 0 or 1, so most entries
      // repeat.
      for (int& v : values) v = int(random() % unsigned(range)) - range / 2;
      std::vector<int> expected = values;
      std::sort(expected.begin(), expected.end());
      Counted counted;
      QuickSortWithContext(values.data(), values.size(), sizeof(int), &counted, CompareInts);
      EXPECT_EQ(values, expected) << "size " << size << " range " << range;
      // Zero or one element is already sorted and must cost no comparison.
      if (size < 2) {
        EXPECT_EQ(counted.calls, 0);
      }
    }
  }
  // Already sorted and reversed input.
  std::vector<int> up(2000), down(2000);
  for (int i = 0; i < 2000; ++i) up[i] = i, down[i] = 2000 - i;
  Counted counted;
  QuickSortWithContext(down.data(), down.size(), sizeof(int), &counted, CompareInts);
  QuickSortWithContext(up.data(), up.size(), sizeof(int), &counted, CompareInts);
  EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
  EXPECT_TRUE(std::is_sorted(down.begin(), down.end()));
}

TEST(QuickSortWithContext, SwapsWholeElementsOfAnyWidth) {
  std::mt19937 random(7);
  for (size_t size : {8u, 9u, 500u}) {
    std::vector<Row> rows(size);
    for (Row& r : rows) {
      r.key = int(random() % 50);
      for (char& c : r.payload) c = char('a' + r.key % 26);
    }
    QuickSortWithContext(rows.data(), rows.size(), sizeof(Row), nullptr, CompareRows);
    for (size_t i = 0; i < size; ++i) {
      if (i) {
        EXPECT_LE(rows[i - 1].key, rows[i].key);
      }
      for (char c : rows[i].payload) EXPECT_EQ(c, char('a' + rows[i].key % 26));  // moved as one
    }
  }
}

TEST(QuickSortWithContext, AnInconsistentComparisonKeepsTheElements) {
  std::mt19937 random(11);
  for (size_t size : {8u, 9u, 33u, 2000u}) {
    std::vector<int> values(size);
    for (size_t i = 0; i < size; ++i) values[i] = int(i);
    // After the meaningless sort the values are sorted again; getting 0..size-1 back proves none
    // was lost or duplicated.
    QuickSortWithContext(values.data(), values.size(), sizeof(int), &random, CompareAtRandom);
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < size; ++i) EXPECT_EQ(values[i], int(i));
  }
}

// Keys of a row map, compared as the time sort compares them: never equal.
int CompareNeverEqual(void* context, const void* a, const void* b) {
  const auto* keys = static_cast<const std::vector<int64_t>*>(context);
  // Ties answer 1, so the order of equal keys depends only on which comparisons the sort makes and
  // in what order.
  return (*keys)[*static_cast<const uint32_t*>(a)] < (*keys)[*static_cast<const uint32_t*>(b)] ? -1 : 1;
}

TEST(QuickSortElements, LeavesTheOrderOfTheByteWiseSort) {
  std::mt19937 random(5);
  for (size_t size : {0u, 1u, 8u, 9u, 100u, 5000u}) {
    for (int64_t range : {int64_t(3), int64_t(1) << 40}) {  // ties decided by the steps alone, and hardly any
      std::vector<int64_t> keys(size);
      for (int64_t& k : keys) k = int64_t(random() % uint64_t(range));
      std::vector<uint32_t> rows(size);
      for (uint32_t i = 0; i < size; ++i) rows[i] = i;
      QuickSortWithContext(rows.data(), rows.size(), sizeof(uint32_t), &keys, CompareNeverEqual);
      struct Keyed {
        int64_t key;
        uint32_t row;
      };
      std::vector<Keyed> keyed(size);
      for (uint32_t i = 0; i < size; ++i) keyed[i] = {keys[i], i};
      // Same never-equal rule on the typed elements; equal row orders below mean both sorts took
      // the same steps.
      QuickSortElements(keyed.data(), keyed.size(),
                        [](const Keyed& a, const Keyed& b) { return a.key < b.key ? -1 : 1; });
      std::vector<uint32_t> typed(size);
      for (size_t i = 0; i < size; ++i) typed[i] = keyed[i].row;
      EXPECT_EQ(typed, rows) << "size " << size << " range " << range;
    }
  }
}

}  // namespace
