// What a process keeps of a database file that other processes share: blocks, stream
// lengths and table headers stay in memory while the file's change word holds, and are
// read from the file again once another process has written (or has begun to write).
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "common/settings/out_text.h"
#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "storage/service/record_schemas.h"
#include "tests/storage/engine/streams/file_process_stack.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;
const std::string kNotes = "the notes as they were written first";

// A database file stream that counts the reads that reach the file.
class CCountingFileStream : public CFileStream {
 public:
  DWORD Read(void* buffer, DWORD count) override {
    ++m_reads;
    return CFileStream::Read(buffer, count);
  }
  int m_reads = 0;
};

std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

using Stack = engine_test::FileProcessStack<CCountingFileStream>;

std::string Content(IBasicStream* s) {
  std::string text(static_cast<size_t>(s->GetLength()), '\0');
  if (s->Seek(0, STREAM_SEEK_BEGIN) != 1) return "<seek failed>";
  text.resize(s->Read(text.data(), DWORD(text.size())));
  return text;
}

std::string TextOf(IDataBase* db, DWORD record) {
  if (FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return "<no record>";
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(db->GetFieldString(kTextField, &buffer, &length))) return "<none>";
  std::string text = platform::Utf16ToUtf8(std::u16string_view(buffer ? buffer : u"", length));
  delete[] buffer;
  return text;
}

class SharedFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    ASSERT_EQ(file->InitData(0x37, Wide(m_path).c_str()), 1);
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
    Stack creator(m_path);
    ComPtr<IBasicStream> notes;
    ASSERT_EQ(creator.root->CreateNamedStream(u"notes", notes.Put()), S_OK);
    ASSERT_EQ(notes->Write(kNotes.data(), DWORD(kNotes.size())), kNotes.size());
    ComPtr<IBasicStream> table;
    ASSERT_EQ(creator.root->CreateNamedStream(u"sms-0", table.Put()), S_OK);
    const DB_SCHEMA_COLUMN* schema = nullptr;
    DWORD count = 0;
    ASSERT_EQ(SelectSchema(0x20001, u"1.2", &schema, &count), S_OK);
    std::unique_ptr<DB_COLUMN_DESC[]> columns;
    ASSERT_EQ(MakeColumnDescriptors(schema, count, &columns), S_OK);
    ASSERT_EQ(CreateTableStream(creator.streams.Get(), columns.get(), table.Get(), count, 0), S_OK);
    auto db = creator.Table(u"sms-0");
    for (const char16_t* text : {u"first", u"second"}) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      ASSERT_EQ(db->SetFieldString(kTextField, text, DWORD(std::u16string_view(text).size())), S_OK);
      ASSERT_EQ(db->Flush(), S_OK);
    }
  }

  ChildProcess StartChild() {
    ChildProcess child = testing_support::StartReadyHelper("shared_file_helper");
    EXPECT_EQ(Ask(child, "open " + m_path), "ok");
    return child;
  }

  testing_support::TempRoot m_root;
  std::string m_path;
};

TEST_F(SharedFileCacheTest, KeptWhileNobodyWritesAndDroppedOnceAnotherProcessWrites) {
  Stack here(m_path);
  auto notes = here.Stream(u"notes");
  ASSERT_EQ(Content(notes.Get()), kNotes);
  {
    auto db = here.Table(u"sms-0");
    ASSERT_EQ(db->GetRecordCount(), 2u);
    ASSERT_EQ(TextOf(db.Get(), 1), "second");
  }

  // Nobody writes: blocks, the stream length and the table header all come from memory.
  here.file->m_reads = 0;
  EXPECT_EQ(Content(notes.Get()), kNotes);
  EXPECT_EQ(notes->GetLength(), kNotes.size());
  {
    auto db = here.Table(u"sms-0");
    EXPECT_EQ(db->GetRecordCount(), 2u);
    EXPECT_EQ(TextOf(db.Get(), 0), "first");
  }
  EXPECT_EQ(here.file->m_reads, 0);

  // Another process lengthens the stream and appends a record: all three are read again.
  ChildProcess child = StartChild();
  const std::string longer = kNotes + ", and then made longer by another process";
  ASSERT_EQ(Ask(child, "write notes " + longer), "ok");
  ASSERT_EQ(Ask(child, "record sms-0 third"), "ok");
  EXPECT_EQ(notes->GetLength(), longer.size());
  EXPECT_EQ(Content(notes.Get()), longer);
  auto db = here.Table(u"sms-0");
  EXPECT_EQ(db->GetRecordCount(), 3u);
  EXPECT_EQ(TextOf(db.Get(), 2), "third");
  EXPECT_GT(here.file->m_reads, 0);
}

TEST_F(SharedFileCacheTest, AWriterKilledAfterItsBumpLeavesReadersReadingTheFile) {
  Stack here(m_path);
  auto notes = here.Stream(u"notes");
  ASSERT_EQ(Content(notes.Get()), kNotes);
  const size_t at = testing_support::GetFile(m_path).find(kNotes);
  ASSERT_NE(at, std::string::npos);

  // The writer announces its change and dies before writing, or in the middle of it
  // (before announcing that it is done): the reader goes to the file and gets what
  // reached it.
  const std::string changed = "THE NOTES";
  const struct {
    const char* command;
    const char* answer;
    std::string expected;
  } cases[] = {
      {"bump", "bumped", kNotes},
      {"bump-write", "written", changed + kNotes.substr(changed.size())},
  };
  for (const auto& c : cases) {
    ChildProcess child = StartChild();
    std::ostringstream command;
    command << c.command;
    if (std::string_view(c.command) == "bump-write") command << ' ' << at << ' ' << changed;
    ASSERT_EQ(Ask(child, command.str()), c.answer);
    child.Kill(9);
    child.Wait();
    here.file->m_reads = 0;
    EXPECT_EQ(Content(notes.Get()), c.expected) << c.command;
    EXPECT_GT(here.file->m_reads, 0) << c.command;
  }
}

TEST_F(SharedFileCacheTest, AFilePatchedWithoutTheEngineIsSeenOnceTheWordIsBumped) {
  Stack here(m_path);
  auto notes = here.Stream(u"notes");
  ASSERT_EQ(Content(notes.Get()), kNotes);
  const size_t at = testing_support::GetFile(m_path).find(kNotes);
  ASSERT_NE(at, std::string::npos);

  // Whoever patches the file announces it through the word, as every writer does.
  auto patcher = ComPtr<CFileStream>::Attach(new CFileStream);
  ASSERT_EQ(patcher->InitData(0x33, Wide(m_path).c_str()), 1);
  auto word = OpenChangeWord(patcher->Descriptor());
  ASSERT_TRUE(word);
  ASSERT_EQ(patcher->Seek(int64_t(at), STREAM_SEEK_BEGIN), 1);
  ASSERT_EQ(patcher->Write("PATCHED", 7), 7u);
  EXPECT_EQ(Content(notes.Get()), kNotes) << "unannounced, the patch is not looked for";
  word->Bump();
  EXPECT_EQ(Content(notes.Get()), "PATCHED" + kNotes.substr(7));
}

}  // namespace

// Reads that hop between far-apart records take only the bytes they need from the file;
// what another process or this one writes afterwards is read, not what was read before.
TEST_F(SharedFileCacheTest, RandomReadsSeeLaterWritesOfEitherProcess) {
  // Long texts, so that the records' variable data lie many blocks apart.
  auto text = [](const std::string& prefix, int i) {
    const std::string digits = std::to_string(i);
    return prefix + std::string(4 - digits.size(), '0') + digits + std::string(180, prefix[0]);
  };
  auto set = [&](IDataBase* db, int i, const std::string& prefix) {
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, i), S_OK);
    const std::u16string wide = Wide(text(prefix, i));
    ASSERT_EQ(db->SetFieldString(kTextField, wide.c_str(), DWORD(wide.size())), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  };
  Stack writer(m_path);
  auto written = writer.Table(u"sms-0");
  for (int i = 2; i < 800; ++i) {
    DWORD record = 0;
    ASSERT_EQ(written->AppendRecord(&record), S_OK);
    set(written.Get(), int(record), "record ");
  }

  Stack reader(m_path);
  auto db = reader.Table(u"sms-0");
  for (int i : {790, 400, 5, 600, 10}) EXPECT_EQ(TextOf(db.Get(), DWORD(i)), text("record ", i)) << i;

  // Rewritten in place (the same length) by the other stack, right after the read.
  set(written.Get(), 10, "RECORD ");
  EXPECT_EQ(TextOf(db.Get(), 10), text("RECORD ", 10));
  set(written.Get(), 790, "RECORD ");
  for (int i : {400, 790, 5}) EXPECT_EQ(TextOf(db.Get(), DWORD(i)), text(i == 790 ? "RECORD " : "record ", i)) << i;

  // Rewritten by the reader itself, right after a read of another far record.
  EXPECT_EQ(TextOf(db.Get(), 600), text("record ", 600));
  set(db.Get(), 600, "mine   ");
  EXPECT_EQ(TextOf(db.Get(), 600), text("mine   ", 600));
  EXPECT_EQ(TextOf(db.Get(), 5), text("record ", 5));
  EXPECT_EQ(TextOf(written.Get(), 600), text("mine   ", 600));
}

// A text is read into the caller's buffer when it holds the text and its terminator, and
// the buffer is replaced when it does not; the same buffer then shows what another
// process wrote afterwards.
TEST_F(SharedFileCacheTest, TextsAreReadIntoTheCallersBufferWhenItHoldsThem) {
  Stack here(m_path);
  auto db = here.Table(u"sms-0");
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 1), S_OK);
  struct Case {
    DWORD allocated;  // characters of the caller's buffer, 0 for none
    bool kept;
  } cases[] = {{0, false}, {6, false}, {7, true}, {64, true}};
  for (const Case& c : cases) {
    WCHAR* const given = c.allocated ? new WCHAR[c.allocated] : nullptr;
    WCHAR* buffer = given;
    DWORD capacity = c.allocated;
    ASSERT_EQ(db->GetFieldString(kTextField, &buffer, &capacity), S_OK) << c.allocated;
    EXPECT_EQ(capacity, 6u) << c.allocated;
    EXPECT_EQ(std::u16string(buffer), u"second") << c.allocated;
    EXPECT_EQ(buffer == given, c.kept) << c.allocated;
    delete[] buffer;
  }

  // One buffer across a write of another process.
  OutText kept;
  kept.pszText = new WCHAR[64];
  kept.cchText = 64;
  ASSERT_EQ(db->GetFieldString(kTextField, &kept.pszText, &kept.cchText), S_OK);
  ChildProcess child = StartChild();
  ASSERT_EQ(Ask(child, "record sms-0 third"), "ok");
  db = here.Table(u"sms-0");
  ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 2), S_OK);
  WCHAR* const before = kept.pszText;
  kept.cchText = 64;
  ASSERT_EQ(db->GetFieldString(kTextField, &kept.pszText, &kept.cchText), S_OK);
  EXPECT_EQ(kept.Str(), u"third");
  EXPECT_EQ(kept.pszText, before);
}
