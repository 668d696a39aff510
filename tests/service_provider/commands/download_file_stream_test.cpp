#include "service_provider/commands/download_file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

TEST(DownloadFileStream, WritesUpToTheCapAndIsNamedOnlyWhenCommitted) {
  testing_support::TempRoot root;
  const std::string folder = root / "in";
  std::filesystem::create_directories(folder);
  {
    CDownloadFileStream* made = nullptr;
    ASSERT_EQ(CDownloadFileStream::Create(folder, "a.bin", "a.bin.part", 10, &made), platform::ERROR_SUCCESS);
    auto stream = ComPtr<CDownloadFileStream>::Attach(made);
    EXPECT_EQ(stream->Write("123456", 6), 6u);
    EXPECT_EQ(stream->Write("789abc", 6), 4u);  // cut at the cap
    EXPECT_EQ(stream->Write("d", 1), 0u);
    EXPECT_EQ(stream->GetLength(), 10u);
    EXPECT_EQ(stream->SetLength(11), 0);
    EXPECT_EQ(stream->SetLength(0), 1);
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
    EXPECT_EQ(stream->Write("xyz", 3), 3u);
    EXPECT_EQ(testing_support::GetFile(folder + "/a.bin.part"), "xyz");
    EXPECT_FALSE(testing_support::Exists(folder + "/a.bin"));
    EXPECT_EQ(stream->Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/a.bin"), "xyz");
  {
    CDownloadFileStream* made = nullptr;
    ASSERT_EQ(CDownloadFileStream::Create(folder, "b.bin", "b.bin.part", 10, &made), platform::ERROR_SUCCESS);
    auto stream = ComPtr<CDownloadFileStream>::Attach(made);
    EXPECT_EQ(stream->Write("b", 1), 1u);
  }
  EXPECT_FALSE(testing_support::Exists(folder + "/b.bin.part"));  // released uncommitted: gone
  EXPECT_FALSE(testing_support::Exists(folder + "/b.bin"));
}

}  // namespace
