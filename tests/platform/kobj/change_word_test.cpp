/*
 * Tests ChangeWord, a named counter that every handle opened with the same name shares. It starts
 * at zero, and Bump returns the value before it adds one. Its backing file in the kernel object
 * directory is group read-write only and disappears when the last handle closes. A name already
 * held by a NamedMutex is refused.
 */
#include "platform/kobj/change_word.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/roots.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "tests/support/temp_root.h"

using platform::ChangeWord;

namespace {

TEST(ChangeWord, EveryHandleSharesOneCounterThatStartsAtZero) {
  testing_support::TempRoot root;
  auto first = ChangeWord::OpenOrCreate(u"Global\\word");
  ASSERT_TRUE(first);
  auto second = ChangeWord::OpenOrCreate(u"Global\\word");
  ASSERT_TRUE(second);
  EXPECT_EQ(first->Load(), 0u);
  // Bump returns the old value: first gets 0, second gets 1, and Load then reads 2.
  EXPECT_EQ(first->Bump(), 0u);
  EXPECT_EQ(second->Bump(), 1u);
  EXPECT_EQ(first->Load(), 2u);
  EXPECT_EQ(ChangeWord::OpenOrCreate(u"Global\\other")->Load(), 0u);
}

TEST(ChangeWord, GoesWithItsLastHolderAndIsGroupOnly) {
  testing_support::TempRoot root;
  const std::string path = platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(u"Global\\word");
  {
    auto word = ChangeWord::OpenOrCreate(u"Global\\word");
    ASSERT_TRUE(word);
    word->Bump();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The owner and the group may read and write; others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
  }
  // With the last handle gone the file is removed, so reopening the name starts again at zero.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_EQ(ChangeWord::OpenOrCreate(u"Global\\word")->Load(), 0u);
}

TEST(ChangeWord, ANameHeldByAnotherKindIsRefused) {
  testing_support::TempRoot root;
  auto mutex = platform::NamedMutex::OpenOrCreate(u"Global\\taken");
  ASSERT_TRUE(mutex);
  // The name belongs to a mutex, so opening it as a change word fails.
  EXPECT_FALSE(ChangeWord::OpenOrCreate(u"Global\\taken"));
}

}  // namespace
