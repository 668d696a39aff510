// A new database file in a temporary root of its own, and helper processes that open it
// (redo_peer_helper): the fixture of the tests where writers of several processes meet.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

namespace engine_test {

template <class Base>
class RedoPeerFixture : public Base {
 protected:
  void SetUp() override {
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }
  testing_support::ChildProcess Opener() {
    testing_support::ChildProcess child = testing_support::ChildProcess::Start("redo_peer_helper");
    EXPECT_EQ(testing_support::Ask(child, "open " + m_path), "ok");
    return child;
  }

  testing_support::TempRoot m_root;
  std::string m_path = m_root / "VantyxStorage.db";
};

}  // namespace engine_test
