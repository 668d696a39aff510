// Little-endian bytes of whole words, for tests that spell out what a field or a format
// holds without the code under test's own encoding.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testing_support {

template <class Word>
std::vector<uint8_t> LittleEndian(std::initializer_list<Word> words) {
  std::vector<uint8_t> bytes;
  for (const Word word : words)
    for (size_t i = 0; i < sizeof(Word); ++i) bytes.push_back(uint8_t(uint64_t(word) >> (8 * i)));
  return bytes;
}
inline std::vector<uint8_t> Le32(std::initializer_list<uint32_t> words) { return LittleEndian(words); }
inline std::vector<uint8_t> Le64(std::initializer_list<uint64_t> words) { return LittleEndian(words); }

}  // namespace testing_support
