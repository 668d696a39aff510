// The view's side of direct transfer: size texts, the exclusive check of chosen files
// (a file held by another process), the rows of an offer and the dialogs' cascade.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base/convert.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "transfer_program/lan/transfer_view_side.h"

using testing_support::Ask;

namespace {

// Converts the UTF-8 test paths into the UTF-16 strings that the view-side functions take, so
// names such as 照片.jpg keep their characters.
std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// Writes exactly `bytes` copies of 'x' and truncates any earlier content, so each file's size is
// known; zero bytes leaves an empty file.
void WriteFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  out << std::string(bytes, 'x');
}

// Traced cases: 1023 stays in bytes and 1024 switches to KB. 1048575 is one byte short of 1048576,
// so it stays in KB and rounds to "1024.00 KB". (1<<30)+(1<<29) is one and a half GiB, giving
// "1.50 GB". 5<<32 is 20 GiB.
TEST(FileSizeText, ByMagnitude) {
  const struct {
    uint64_t size;
    const char16_t* text;
  } cases[] = {
      {0, u"0 B"},
      {500, u"500 B"},
      {1023, u"1023 B"},
      {1024, u"1.00 KB"},
      {2048, u"2.00 KB"},
      {1048575, u"1024.00 KB"},
      {1048576, u"1.00 MB"},
      {1073741824, u"1.00 GB"},
      {(1ull << 30) + (1ull << 29), u"1.50 GB"},
      {5ull << 32, u"20.00 GB"},  // past 32 bits
  };
  // Streaming the size makes a failing case name its own input.
  for (const auto& c : cases) EXPECT_EQ(FormatFileSizeText(c.size), c.text) << c.size;
}

// Each test gets a fresh temporary root; Path joins a file name under it.
class PushFiles : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) { return root / name; }
  testing_support::TempRoot root;
};

TEST_F(PushFiles, AFileHeldByAnotherProcessDropsTheWholePush) {
  for (const char* name : {"a.txt", "照片.jpg", "c.txt"}) WriteFile(Path(name), 10);
  testing_support::ChildProcess holder = testing_support::StartReadyHelper("lan_file_hold_helper");
  // Ask waits for the helper's reply, so "held" means the file is held before the check runs.
  ASSERT_EQ(Ask(holder, "hold " + Path("照片.jpg")), "held");

  const std::vector<std::u16string> chosen = {U(Path("a.txt")), U(Path("照片.jpg")), U(Path("c.txt"))};
  PushChoice choice;
  // Only the middle file is held, yet the whole push fails: names stays empty rather than keeping
  // the two free files.
  EXPECT_EQ(CheckPushFiles(chosen, &choice), E_FAIL);
  EXPECT_EQ(choice.failedName, u"照片.jpg");
  EXPECT_TRUE(choice.names.empty());
  EXPECT_EQ(FileInUseText(choice.failedName), u"照片.jpg或在其它地方已经被使用，或被损坏。");

  // Released, the same choice passes, in the picker's order.
  ASSERT_EQ(Ask(holder, "release"), "released");
  // The same PushChoice is reused, so this also shows that a passing check clears failedName and
  // rebuilds names.
  EXPECT_EQ(CheckPushFiles(chosen, &choice), S_OK);
  EXPECT_EQ(choice.folder, U(root.Path()));
  EXPECT_EQ(choice.names, (std::vector<std::u16string>{u"a.txt", u"照片.jpg", u"c.txt"}));
  EXPECT_TRUE(choice.failedName.empty());
}

// "bare-name" has no folder part and is skipped without failing the push. A missing file that does
// have a folder fails and reports its name.
TEST_F(PushFiles, MissingFilesFailAndPathsWithoutAFolderAreSkipped) {
  WriteFile(Path("a.txt"), 1);
  PushChoice choice;
  EXPECT_EQ(CheckPushFiles({u"bare-name", U(Path("a.txt"))}, &choice), S_OK);
  EXPECT_EQ(choice.names, std::vector<std::u16string>{u"a.txt"});
  EXPECT_EQ(CheckPushFiles({U(Path("gone.txt"))}, &choice), E_FAIL);
  EXPECT_EQ(choice.failedName, u"gone.txt");
  // An empty selection gives S_FALSE, which differs from both the passing and the failing result.
  EXPECT_EQ(CheckPushFiles({}, &choice), S_FALSE);
}

// ftruncate makes a sparse file of 5 GiB + 7 bytes without writing any data. The size does not fit
// in 32 bits, so the probe and the rows must carry all 64 bits.
TEST_F(PushFiles, ASparseFileOverOneGibibytePassesWithItsWholeSize) {
  const std::string path = Path("big.iso");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const uint64_t size = (5ull << 30) + 7;  // past 32 bits, too
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
  uint64_t probed = 0;
  EXPECT_EQ(ProbeFileSize(U(path), &probed), S_OK);
  EXPECT_EQ(probed, size);
  PushChoice choice;
  EXPECT_EQ(CheckPushFiles({U(path)}, &choice), S_OK);
  const auto rows = BuildPushFileRows(choice.folder, choice.names);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].number, u"1");
  // The extra 7 bytes disappear in rounding: 5 GiB + 7 gives "5.00 GB". Rows are numbered from 1.
  EXPECT_EQ(rows[0].sizeText, u"5.00 GB");
}

TEST_F(PushFiles, RowsShowTheFilesOwnSizesAndZeroForOneThatVanished) {
  WriteFile(Path("500.bin"), 500);
  WriteFile(Path("1k.bin"), 1024);
  WriteFile(Path("empty.bin"), 0);
  // "gone.bin" was never written, yet it still gets a row, number 4, with "0 B", the same as the
  // real empty file.
  const auto rows = BuildPushFileRows(U(root.Path()), {u"500.bin", u"1k.bin", u"empty.bin", u"gone.bin"});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].sizeText, u"500 B");
  EXPECT_EQ(rows[1].sizeText, u"1.00 KB");
  EXPECT_EQ(rows[2].sizeText, u"0 B");
  EXPECT_EQ(rows[3].sizeText, u"0 B");
  EXPECT_EQ(rows[3].number, u"4");
}

TEST(IncomingRows, NullEmptyAndAnOffer) {
  std::vector<offered_file_tag> rows = {{u"9", u"old", u"", u"", u""}};
  // A null offer list returns 1 and leaves the old rows as they were. An empty list returns 0 and
  // clears them.
  EXPECT_EQ(BuildIncomingFileRows(nullptr, &rows), 1);
  EXPECT_EQ(rows.size(), 1u);  // untouched

  LanOfferList empty;
  EXPECT_EQ(BuildIncomingFileRows(&empty, &rows), 0);
  EXPECT_TRUE(rows.empty());

  LanOfferList offer;
  // (3ll << 30) is 3 GiB, so the second row reads "3.00 GB".
  offer.offers = {{u"相册.zip", 500, u"小米手机", u"127.0.0.2"}, {u"b.mp4", (3ll << 30), u"小米手机", u"127.0.0.2"}};
  EXPECT_EQ(BuildIncomingFileRows(&offer, &rows), 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, u"1");
  EXPECT_EQ(rows[0].name, u"相册.zip");
  EXPECT_EQ(rows[0].sizeText, u"500 B");  // the offered size as it is
  EXPECT_EQ(rows[0].senderName, u"小米手机");
  EXPECT_EQ(rows[0].address, u"127.0.0.2");
  EXPECT_EQ(rows[1].number, u"2");
  EXPECT_EQ(rows[1].sizeText, u"3.00 GB");
}

// Take returns the current offset and then moves it on by 35. Give moves it back and stops at
// zero. Trace: Take gives 0, then 35, and the offset is 70; two Gives bring it to 0; a third Give
// keeps it at 0, so the next Take returns 0.
TEST(DialogCascadeTest, StepsAndNeverGoesBelowZero) {
  DialogCascade cascade;
  EXPECT_EQ(cascade.Take(), 0);
  EXPECT_EQ(cascade.Take(), 35);
  EXPECT_EQ(cascade.Offset(), 70);
  cascade.Give();
  cascade.Give();
  EXPECT_EQ(cascade.Offset(), 0);
  cascade.Give();
  EXPECT_EQ(cascade.Offset(), 0);
  EXPECT_EQ(cascade.Take(), 0);
}

}  // namespace
