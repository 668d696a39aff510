/*
 * Tests two path helpers: AppendPathComponent, which joins a name onto a path inside a
 * fixed-capacity buffer, and GetModuleFolder, which reports the executable's folder with a
 * trailing '/'.
 */
#include "common/module/module_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/fs/module_path.h"

namespace {

TEST(AppendPathComponent, Table) {
  // The separator follows the path: one starting with '/' gets '/', others get '\\'. None is added
  // after a trailing '/' or '\\', and an empty name still adds one.
  struct {
    const char16_t* path;
    const char16_t* name;
    const char16_t* result;
  } cases[] = {
      {u"", u"x", u"\\x"},
      {u"C:\\data\\", u"x", u"C:\\data\\x"},
      {u"Software\\Vantyx", u"Login", u"Software\\Vantyx\\Login"},
      {u"/var/lib/docs", u"Vantyx", u"/var/lib/docs/Vantyx"},
      {u"/var/lib/docs/", u"Vantyx", u"/var/lib/docs/Vantyx"},
      {u"/a\\", u"b", u"/a\\b"},
      {u"/a", u"", u"/a/"},
  };
  for (const auto& c : cases) {
    WCHAR buffer[64];
    platform::WStrCopy(buffer, 64, c.path);
    // On success the function returns the buffer it was given.
    EXPECT_EQ(AppendPathComponent(buffer, 64, c.name), buffer);
    EXPECT_EQ(std::u16string(buffer), std::u16string(c.result));
  }
}

TEST(AppendPathComponent, RespectsTheCapacity) {
  WCHAR buffer[8];
  platform::WStrCopy(buffer, 8, u"/abc");
  EXPECT_EQ(AppendPathComponent(buffer, 8, u"def"), nullptr);  // "/abc/def" needs 9
  // A failed append leaves the buffer unchanged.
  EXPECT_EQ(std::u16string(buffer), u"/abc");
  // "/abc/de" is 7 characters plus the terminator, exactly filling 8.
  EXPECT_EQ(AppendPathComponent(buffer, 8, u"de"), buffer);
  EXPECT_EQ(std::u16string(buffer), u"/abc/de");
  // Even an empty name needs a separator, and "/abc/de/" plus its terminator needs 9.
  EXPECT_EQ(AppendPathComponent(buffer, 8, u""), nullptr);
  EXPECT_EQ(AppendPathComponent(nullptr, 8, u"x"), nullptr);
  EXPECT_EQ(AppendPathComponent(buffer, 8, nullptr), nullptr);
  EXPECT_EQ(AppendPathComponent(buffer, 0, u"x"), nullptr);
}

TEST(ModulePaths, GetModuleFolder) {
  WCHAR buf[4096];
  DWORD count = 4096;
  ASSERT_EQ(GetModuleFolder(buf, &count), S_OK);
  // On return, count holds the characters written, without the terminator.
  std::u16string folder(buf, count);
  EXPECT_EQ(folder, platform::Utf8ToUtf16(platform::GetExecutableFolder()));
  EXPECT_EQ(folder.back(), u'/');
  DWORD tooSmall = count;  // no room for the terminator
  EXPECT_EQ(GetModuleFolder(buf, &tooSmall), E_FAIL);
  EXPECT_EQ(GetModuleFolder(nullptr, &count), E_INVALIDARG);
  EXPECT_EQ(GetModuleFolder(buf, nullptr), E_INVALIDARG);
}

}  // namespace
