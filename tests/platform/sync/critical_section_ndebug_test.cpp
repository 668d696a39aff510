// Built with NDEBUG, as a release unit sees the lock; the tests are in critical_section_test.cpp.
#ifndef NDEBUG
#define NDEBUG
#endif

#include <cstdint>

#include "platform/sync/critical_section.h"
#include "tests/platform/sync/critical_section_layout.h"

namespace critical_section_test {

namespace {

struct Holder {
  uint8_t before = 0;
  platform::CriticalSection lock;
  uint32_t after = 0;
};

}  // namespace

Layout LayoutWithoutAsserts() { return {sizeof(platform::CriticalSection), sizeof(Holder)}; }

}  // namespace critical_section_test
