// An environment variable set (or removed) for the life of the object; the previous value, or its
// absence, comes back when the object goes.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <optional>
#include <string>

#include "tests/support/env_writer.h"

namespace testing_support {

class ScopedEnv {
 public:
  // std::nullopt removes the variable for the life of the object.
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = ::getenv(name)) m_old = old;
    WriteEnv(name, value ? value->c_str() : nullptr);
  }
  ScopedEnv(const char* name, std::nullptr_t) = delete;  // say std::nullopt
  ~ScopedEnv() {
    WriteEnv(m_name, m_old ? m_old->c_str() : nullptr);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

}  // namespace testing_support
