// A database in the test's own root, made through the library's exports, and helper
// processes (storage_process_helper) that open it as their process-wide manager.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"
#include "tests/storage/exports/storage_library.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace storage_process {

template <class Base = ::testing::Test>
class Fixture : public Base {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_exports.Loaded());
    ASSERT_EQ(m_exports.Create(platform::Utf8ToUtf16(m_root.Path()).c_str()), 0);
  }
  void TearDown() override { m_exports.Uninitialize(); }

  // A helper with the database open as its process-wide manager.
  testing_support::ChildProcess Start() {
    testing_support::ChildProcess child = testing_support::StartReadyHelper("storage_process_helper");
    EXPECT_EQ(testing_support::Ask(child, "init " + m_root.Path()), "init 0");
    return child;
  }

  testing_support::TempRoot m_root;
  const storage_library::Exports& m_exports = storage_library::Load();
};

}  // namespace storage_process
