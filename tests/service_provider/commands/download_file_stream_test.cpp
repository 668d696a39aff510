/*
 * Checks CDownloadFileStream, which writes into a part file inside the given folder and never
 * accepts more than the byte cap. Commit gives the file its final name, while releasing the stream
 * without a commit removes the part file. When a write fails part-way, the stream keeps the bytes
 * that fit and records an error code. DownloadWriteError and WriteErrorText turn that code into
 * text.
 */
#include "service_provider/commands/download_file_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/base/last_error.h"
#include "tests/fakes/full_disk.h"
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
    // The first write took 6 bytes, so only 4 of these 6 fit under the cap of 10.
    EXPECT_EQ(stream->Write("789abc", 6), 4u);  // cut at the cap
    EXPECT_EQ(stream->Write("d", 1), 0u);
    EXPECT_EQ(stream->GetLength(), 10u);
    // SetLength returns 0 when asked to grow past the cap, and 1 when truncating to 0.
    EXPECT_EQ(stream->SetLength(11), 0);
    EXPECT_EQ(stream->SetLength(0), 1);
    // Rewinding after the truncation makes the part file hold exactly "xyz".
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
    EXPECT_EQ(stream->Write("xyz", 3), 3u);
    EXPECT_EQ(testing_support::GetFile(folder + "/a.bin.part"), "xyz");
    EXPECT_FALSE(testing_support::Exists(folder + "/a.bin"));
    EXPECT_EQ(stream->Commit(), platform::ERROR_SUCCESS);
  }
  // The stream went out of scope only after Commit, so the final name now holds the content.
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

// A disk, or a quota, that fills mid-file cuts the write there and names the reason.
TEST(DownloadFileStream, AWriteThatDoesNotFitSaysWhy) {
  struct Row {
    const char* name;
    int error;
    DWORD reason;
    const char16_t* text;
  };
  const Row rows[] = {
      {"a full disk", ENOSPC, platform::ERROR_DISK_FULL, u"disk full"},
      {"a used-up quota", EDQUOT, platform::ERROR_DISK_FULL, u"disk full"},
      {"a file no longer allowed", EACCES, platform::ERROR_ACCESS_DENIED, u"not allowed"},
  };
  testing_support::TempRoot root;
  const std::string folder = root / "in";
  std::filesystem::create_directories(folder);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CDownloadFileStream* made = nullptr;
    ASSERT_EQ(CDownloadFileStream::Create(folder, "a.bin", "a.bin.part", 100, &made), platform::ERROR_SUCCESS);
    auto stream = ComPtr<CDownloadFileStream>::Attach(made);
    // With these arguments the faked disk lets the write stop after 4 of the 6 bytes, failing with
    // the row's errno.
    testing_support::FullDiskIo disk(4, row.error);
    EXPECT_EQ(stream->Write("123456", 6), 4u);
    // ENOSPC and EDQUOT both map to ERROR_DISK_FULL, and EACCES maps to ERROR_ACCESS_DENIED.
    EXPECT_EQ(stream->WriteError(), row.reason);
    EXPECT_EQ(WriteErrorText(DownloadWriteError(stream.Get())), row.text);
  }
  // No iteration commits, so the final name never appears.
  EXPECT_FALSE(testing_support::Exists(folder + "/a.bin"));
}

}  // namespace
