// The incoming file list's record of a ticked shared file: fixed-width md5 and name fields.
#include "transfer_program/chat/shared_file_entry.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedFileEntry, LongTextsAreCutToTheirFieldsAtACharacterBoundary) {
  std::string longName = "a";
  for (int i = 0; i < 100; ++i) longName += "文";  // 301 bytes; byte 255 is inside a character
  const struct {
    std::string md5, name, md5Kept, nameKept;
  } cases[] = {
      {"m1", "季度报告.pdf", "m1", "季度报告.pdf"},
      {std::string(127, 'a'), std::string(255, 'n'), std::string(127, 'a'), std::string(255, 'n')},
      {std::string(200, 'a'), longName, std::string(127, 'a'), longName.substr(0, 253)},  // "a" + 84 characters
  };
  for (const auto& c : cases) {
    const FileEntry entry = SharedFileEntry({c.md5, c.name, 7, 2048});
    EXPECT_EQ(entry.md5, c.md5Kept);
    EXPECT_EQ(entry.name, c.nameKept);
    EXPECT_EQ(entry.jobId, 7);
    EXPECT_EQ(entry.size, 2048u);
    EXPECT_TRUE(entry.path.empty());
  }
}

}  // namespace
