// A program of the earlier version keeps its named objects in another layout (its mutex
// is a process-shared mutex inside the file) and holds only the holder byte. While it alone
// holds one, this version leaves it alone (root's pass included) and fails to open the
// name; once it ends, the name is this version's again. Nor would the earlier version take
// one of ours: its check wants its own magic. (The earlier magic in a file a program of
// this version holds is a member's write: MemberWritesTest.HeaderActsOnAHeldObjectNeitherSplitNorRefuseIt.)
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/base/last_error.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_plants.h"
#include "tests/support/earlier_version_object.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::GetFile;
using testing_support::HoldAsEarlierVersion;
using testing_support::ObjectFilePath;

struct Kind {
  const char* label;
  const char16_t* name;
  uint32_t value;
  std::function<bool(std::u16string_view)> openOrCreate;
  std::function<bool(std::u16string_view)> openExisting;  // null: the kind has no such open
};

const Kind kKinds[] = {
    {"mutex", u"Global\\earlier-mutex", 1, [](std::u16string_view n) { return platform::NamedMutex::OpenOrCreate(n) != nullptr; },
     [](std::u16string_view n) { return platform::NamedMutex::OpenExisting(n) != nullptr; }},
    {"event", u"Global\\earlier-event", 2, [](std::u16string_view n) { return platform::NamedEvent::OpenOrCreate(n) != nullptr; },
     [](std::u16string_view n) { return platform::NamedEvent::OpenExisting(n) != nullptr; }},
    {"counter", u"Global\\earlier-counter", 3, [](std::u16string_view n) { return platform::ChangeWord::OpenOrCreate(n) != nullptr; }, nullptr},
};

}  // namespace

TEST(EarlierVersionObjects, AHeldOneIsLeftAloneAndItsNameIsOursOnceItsHolderEnds) {
  testing_support::TempRoot root;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.label);
    const std::u16string name = kind.name;
    platform::UniqueFd earlier = HoldAsEarlierVersion(name, kind.value);
    ASSERT_TRUE(earlier);
    const std::string before = GetFile(ObjectFilePath(name));

    EXPECT_FALSE(kind.openOrCreate(name));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_REVISION_MISMATCH);
    if (kind.openExisting) {
      EXPECT_FALSE(kind.openExisting(name));
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_REVISION_MISMATCH);
    }
    platform::ObjectPlantPasses().Run();  // root's pass (nothing for a process that is not root)
    EXPECT_EQ(GetFile(ObjectFilePath(name)), before) << "the earlier program's object was written or removed";

    earlier.Reset();  // the earlier program ends
    ASSERT_TRUE(kind.openOrCreate(name)) << platform::GetLastError();
  }
}

TEST(EarlierVersionObjects, OursCarryALayoutTheEarlierVersionRefuses) {
  testing_support::TempRoot root;
  auto mutex = platform::NamedMutex::OpenOrCreate(u"Global\\ours");
  ASSERT_TRUE(mutex);
  const std::string bytes = GetFile(ObjectFilePath(u"Global\\ours"));
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_NE(std::memcmp(bytes.data(), testing_support::kEarlierObjectMagic, 4), 0);
}
