/*
 * Tests the sync log helpers GetSynchronizeLogPath, CreateSynchronizeLogFile and
 * ReadSynchronizeLogFile against a file in a temporary root. The fixture fetches the log path, and
 * Utf16File encodes log contents the way the log is stored. Read writes a document, reads it back
 * for a given month and expects success. The tests cover creating the template, refusing to
 * replace an existing file or follow a link, the size limit, how the last entries of a month give
 * the counters, and files that fail to parse.
 */
#include "main_program/status/synchronize_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;

namespace {

using testing_support::GetFile;
using testing_support::PutFile;

// Only year, month and day are set, with the day fixed at 12; the month ids in the logs, such as
// 201308, follow year and month.
SYSTEMTIME Date(WORD year, WORD month) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = 12;
  return t;
}

// UTF-16 LE with the byte-order mark, as the log is written.
std::string Utf16File(const std::u16string& text) {
  // Emits the FF FE mark, then two bytes per UTF-16 unit, low byte first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  return bytes;
}

class SynchronizeLogTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    WCHAR* path = nullptr;
    ASSERT_EQ(GetSynchronizeLogPath(&path), S_OK);
    // m_path owns the buffer GetSynchronizeLogPath returned, freed with array delete; m_file keeps
    // a UTF-8 copy for the file helpers.
    m_path.reset(path);
    m_file = platform::Utf16ToUtf8(path);
  }

  SynchronizeLogSummary Read(const std::u16string& xml, SYSTEMTIME date = Date(2013, 8)) {
    PutFile(m_file, Utf16File(xml));
    SynchronizeLogSummary summary;
    EXPECT_EQ(ReadSynchronizeLogFile(m_path.get(), date, &summary), S_OK);
    return summary;
  }

  testing_support::TempRoot m_root;
  std::unique_ptr<WCHAR[]> m_path;
  std::string m_file;
};

TEST_F(SynchronizeLogTest, PathIsTheDataFolderFile) {
  EXPECT_EQ(m_file, platform::CommonDocumentsFolder() + "/Vantyx/Orbeam/SynchronizeLog.xml");
  // A null out-pointer makes the call return E_FAIL.
  EXPECT_EQ(GetSynchronizeLogPath(nullptr), E_FAIL);
}

TEST_F(SynchronizeLogTest, NewFileHoldsTheMarkAndTheTemplateOnly) {
  ASSERT_EQ(CreateSynchronizeLogFile(m_path.get()), S_OK);
  EXPECT_EQ(GetFile(m_file), Utf16File(u"<?xml version=\"1.0\" encoding=\"Unicode\"?><monthes></monthes>"));
}

TEST_F(SynchronizeLogTest, MissingFileIsCreatedOnReadAndReadsEmpty) {
  SynchronizeLogSummary summary;
  summary.smsInAdd = 9;
  // A missing file is created with the template and reads as empty; smsInAdd preset to 9 comes
  // back as 0, so the read resets the summary.
  ASSERT_EQ(ReadSynchronizeLogFile(m_path.get(), Date(2013, 8), &summary), S_OK);
  EXPECT_TRUE(summary.lastId.empty());
  EXPECT_EQ(summary.smsInAdd, 0);
  EXPECT_EQ(GetFile(m_file), Utf16File(u"<?xml version=\"1.0\" encoding=\"Unicode\"?><monthes></monthes>"));
}

TEST_F(SynchronizeLogTest, AnExistingFileIsNeverReplaced) {
  const std::string mine = Utf16File(u"<monthes><month id=\"201308\"/></monthes>");
  PutFile(m_file, mine);
  // Creation returns E_FAIL when the file already exists, and its bytes stay as they were.
  EXPECT_EQ(CreateSynchronizeLogFile(m_path.get()), E_FAIL);
  EXPECT_EQ(GetFile(m_file), mine);
}

TEST_F(SynchronizeLogTest, ALinkInPlaceOfTheLogIsNeitherFollowedNorReplaced) {
  const std::string target = m_root / "elsewhere.xml";
  PutFile(target, "keep");
  // With a symbolic link at the log path, both create and read fail, and the target still holds
  // "keep".
  ASSERT_EQ(symlink(target.c_str(), m_file.c_str()), 0);
  SynchronizeLogSummary summary;
  EXPECT_EQ(CreateSynchronizeLogFile(m_path.get()), E_FAIL);
  EXPECT_EQ(ReadSynchronizeLogFile(m_path.get(), Date(2013, 8), &summary), E_FAIL);
  EXPECT_EQ(GetFile(target), "keep");
}

TEST_F(SynchronizeLogTest, AnOversizedFileIsRefused) {
  std::u16string xml = u"<monthes>";
  // kSynchronizeLogMaxBytes / 2 spaces take kSynchronizeLogMaxBytes bytes in UTF-16, so the tags
  // and the mark push the file past the limit.
  xml.append(kSynchronizeLogMaxBytes / 2, u' ');
  xml += u"</monthes>";
  PutFile(m_file, Utf16File(xml));
  SynchronizeLogSummary summary;
  EXPECT_EQ(ReadSynchronizeLogFile(m_path.get(), Date(2013, 8), &summary), E_FAIL);
}

TEST_F(SynchronizeLogTest, LastEntriesOfTheMonthGiveTheCounters) {
  const SynchronizeLogSummary s = Read(
      u"<?xml version=\"1.0\" encoding=\"Unicode\"?><monthes>"
      u"<month id=\"201307\"><sms><sms id=\"20130701000000\"><SMS_IN_ADD_COUNT>99</SMS_IN_ADD_COUNT></sms></sms></month>"
      u"<month id=\"201308\">"
      u"<contact><contact id=\"20130801101010\"><CONTACT_IN_ADD_COUNT>4</CONTACT_IN_ADD_COUNT>"
      u"<CONTACT_PROCESS_COUNT>2</CONTACT_PROCESS_COUNT></contact></contact>"
      u"<calllog><calllog id=\"20130803080000\"><CALLLOG_IN_ADD_COUNT>7</CALLLOG_IN_ADD_COUNT></calllog></calllog>"
      u"<sms><sms id=\"20130802090000\"><SMS_IN_ADD_COUNT>3</SMS_IN_ADD_COUNT></sms>"
      u"<sms id=\"20130805143015\"><SMS_IN_ADD_COUNT>11</SMS_IN_ADD_COUNT></sms></sms>"
      u"</month></monthes>");
  // Only month 201308 is counted, so the 99 in 201307 is ignored; each section gives the counts of
  // its last child.
  EXPECT_EQ(s.contactInAdd, 4);
  EXPECT_EQ(s.contactProcess, 2);
  EXPECT_EQ(s.smsInAdd, 11);  // the later of two sms children
  EXPECT_EQ(s.callLogInAdd, 7);
  // lastId comes from the call log entry even though the sms entry 20130805143015 is later in
  // time.
  EXPECT_EQ(s.lastId, u"20130803080000");  // the call log is walked last
}

TEST_F(SynchronizeLogTest, AMonthWithoutContactsKeepsTheOtherCounts) {
  const SynchronizeLogSummary s = Read(
      u"<monthes><month id=\"201308\">"
      u"<sms><sms id=\"20130805143015\"><SMS_IN_ADD_COUNT>5</SMS_IN_ADD_COUNT></sms></sms>"
      u"<calllog></calllog>"
      u"</month></monthes>");
  // A missing contact section and an empty call log leave their counters at 0, and lastId then
  // comes from the sms entry.
  EXPECT_EQ(s.contactInAdd, 0);
  EXPECT_EQ(s.contactProcess, 0);
  EXPECT_EQ(s.smsInAdd, 5);
  EXPECT_EQ(s.callLogInAdd, 0);
  EXPECT_EQ(s.lastId, u"20130805143015");
}

TEST_F(SynchronizeLogTest, AnotherMonthReadsEmpty) {
  const SynchronizeLogSummary s = Read(
      u"<monthes><month id=\"201308\"><sms><sms id=\"1\"><SMS_IN_ADD_COUNT>5</SMS_IN_ADD_COUNT></sms></sms>"
      u"</month></monthes>",
      Date(2014, 1));
  // January 2014 has no month 201401 in the file, so the read succeeds and yields an empty
  // summary.
  EXPECT_EQ(s.smsInAdd, 0);
  EXPECT_TRUE(s.lastId.empty());
}

TEST_F(SynchronizeLogTest, UnreadableFilesEndTheRead) {
  // Three inputs that must fail: text without the byte-order mark, an unclosed root element, and a
  // mark followed by a single stray byte.
  for (const std::string& bytes : {std::string("<monthes/>"), Utf16File(u"<monthes>"), std::string("\xFF\xFE<")}) {
    PutFile(m_file, bytes);
    SynchronizeLogSummary summary;
    EXPECT_EQ(ReadSynchronizeLogFile(m_path.get(), Date(2013, 8), &summary), E_FAIL) << bytes;
  }
}

}  // namespace
