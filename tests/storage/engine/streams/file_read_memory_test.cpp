// What a process remembers of a database file between operations to read it faster: the
// bytes of a record's texts and the blocks of a stream by ordinal. A text rewritten in
// place, by another object or another process, is read anew; a stream cut shorter and
// grown again takes new blocks, never the ones it gave back.
#include <gtest/gtest.h>

#include <string>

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

constexpr RECORD_FIELD kNumberField = SMS_FIELD_NUMBER;
constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;
constexpr DWORD C = 4080;  // block data size

std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

using Stack = engine_test::FileProcessStack<CFileStream>;

std::u16string Field(IDataBase* db, RECORD_FIELD field) {
  WCHAR* buffer = nullptr;
  DWORD length = 0;
  if (FAILED(db->GetFieldString(field, &buffer, &length))) return u"<none>";
  std::u16string text(buffer ? buffer : u"", length);
  delete[] buffer;
  return text;
}

HRESULT SetField(IDataBase* db, RECORD_FIELD field, const std::u16string& text) {
  return db->SetFieldString(field, text.data(), DWORD(text.size()));
}

std::string Content(IBasicStream* s) {
  std::string text(static_cast<size_t>(s->GetLength()), '\0');
  if (s->Seek(0, STREAM_SEEK_BEGIN) != 1) return "<seek failed>";
  text.resize(s->Read(text.data(), DWORD(text.size())));
  return text;
}

class FileReadMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = ComPtr<CFileStream>::Attach(new CFileStream);
    ASSERT_EQ(file->InitData(0x37, Wide(m_path).c_str()), 1);
    ASSERT_EQ(CreateFileSystem(file.Get()), S_OK);
    Stack creator(m_path);
    ComPtr<IBasicStream> table;
    ASSERT_EQ(creator.root->CreateNamedStream(u"sms-0", table.Put()), S_OK);
    const DB_SCHEMA_COLUMN* schema = nullptr;
    DWORD count = 0;
    ASSERT_EQ(SelectSchema(0x20001, u"1.2", &schema, &count), S_OK);
    std::unique_ptr<DB_COLUMN_DESC[]> columns;
    ASSERT_EQ(MakeColumnDescriptors(schema, count, &columns), S_OK);
    ASSERT_EQ(CreateTableStream(creator.streams.Get(), columns.get(), table.Get(), count, 0), S_OK);
    auto db = creator.Table(u"sms-0");
    DWORD record = 0;
    ASSERT_EQ(db->AppendRecord(&record), S_OK);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(SetField(db.Get(), kNumberField, u"+8613800000001"), S_OK);
    ASSERT_EQ(SetField(db.Get(), kTextField, u"the text as first written"), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  }

  testing_support::TempRoot m_root;
  std::string m_path;
};

// A text of the same length is rewritten where it lies: the reader's record slots still
// point at it, and only what the file now holds may answer.
TEST_F(FileReadMemoryTest, ATextRewrittenInPlaceIsReadAnew) {
  Stack here(m_path);
  auto reader = here.Table(u"sms-0");
  ASSERT_EQ(reader->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  ASSERT_EQ(Field(reader.Get(), kNumberField), u"+8613800000001");
  ASSERT_EQ(Field(reader.Get(), kTextField), u"the text as first written");

  // Another object of this process.
  const std::u16string rewritten = u"THE TEXT AS FIRST WRITTEN";
  {
    auto writer = here.Table(u"sms-0");
    ASSERT_EQ(writer->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(SetField(writer.Get(), kTextField, rewritten), S_OK);
    ASSERT_EQ(writer->Flush(), S_OK);
  }
  EXPECT_EQ(Field(reader.Get(), kTextField), rewritten);
  EXPECT_EQ(Field(reader.Get(), kNumberField), u"+8613800000001");

  // Another process, writing the first two bytes of the number where they lie.
  const std::string file = testing_support::GetFile(m_path);
  const std::u16string number = u"+8613800000001";
  const size_t at = file.find(std::string(reinterpret_cast<const char*>(number.data()), number.size() * 2));
  ASSERT_NE(at, std::string::npos);
  ChildProcess child = testing_support::StartReadyHelper("shared_file_helper");
  ASSERT_EQ(Ask(child, "open " + m_path), "ok");
  ASSERT_EQ(Ask(child, "bump-write " + std::to_string(at) + " 0("), "written");
  child.Kill(9);
  child.Wait();
  EXPECT_EQ(Field(reader.Get(), kNumberField), u"\u2830" + number.substr(1));
  EXPECT_EQ(Field(reader.Get(), kTextField), rewritten);
}

// Ordinals a stream gave back are forgotten: the blocks went to another stream, and the
// stream grown again takes blocks of its own.
TEST_F(FileReadMemoryTest, AStreamCutAndGrownAgainTakesNoBlockItGaveBack) {
  Stack here(m_path);
  ComPtr<IBasicStream> cut, other;
  ASSERT_EQ(here.root->CreateNamedStream(u"cut", cut.Put()), S_OK);
  ASSERT_EQ(here.root->CreateNamedStream(u"other", other.Put()), S_OK);
  const std::string first(3 * C, 'a');
  ASSERT_EQ(cut->Write(first.data(), DWORD(first.size())), first.size());
  ASSERT_EQ(Content(cut.Get()), first);

  ASSERT_EQ(cut->SetLength(C), 1);  // two blocks back on the free chain
  const std::string theirs(2 * C, 'o');
  ASSERT_EQ(other->Write(theirs.data(), DWORD(theirs.size())), theirs.size());

  const std::string more(2 * C, 'b');
  ASSERT_EQ(cut->Seek(0, STREAM_SEEK_END), 1);
  ASSERT_EQ(cut->Write(more.data(), DWORD(more.size())), more.size());
  EXPECT_EQ(Content(other.Get()), theirs);
  EXPECT_EQ(Content(cut.Get()), first.substr(0, C) + more);
  // As another process reads them.
  Stack fresh(m_path);
  EXPECT_EQ(Content(fresh.Stream(u"other").Get()), theirs);
  EXPECT_EQ(Content(fresh.Stream(u"cut").Get()), first.substr(0, C) + more);
}

}  // namespace
