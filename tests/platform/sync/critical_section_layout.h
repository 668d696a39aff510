// The size of a critical section and of a class holding one, as one translation unit sees
// them; the layout test compares a unit built with NDEBUG against one built without.
#pragma once

#include <cstddef>

namespace critical_section_test {

struct Layout {
  size_t section = 0;
  size_t holder = 0;
};

// From the unit built with NDEBUG.
Layout LayoutWithoutAsserts();

}  // namespace critical_section_test
