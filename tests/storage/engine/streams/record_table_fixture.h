// An in-memory home for record tables: numbered memory streams, and a fixture that
// creates a table in them and opens table objects on it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/db/database_record.h"
#include "common/streams/stream_buffer.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "tests/support/temp_root.h"

namespace record_tables {

using platform::ComPtr;

// A memory stream whose writes fail while `*refuse` is set (the failing disk of a test).
class RefusableStream final : public IBasicStream {
 public:
  // Reads and seeks pass through to the shared inner stream. Write, WriteByte, Flush and SetLength
  // return 0 whenever the flag is set. The flag is read on each call, so setting it later affects
  // wrappers that are already open. The flag's owner must outlive the wrapper.
  RefusableStream(ComPtr<IBasicStream> inner, const bool* refuse) : m_inner(std::move(inner)), m_refuse(refuse) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IBasicStream)) return E_NOINTERFACE;
    // The reference given out through `out` is counted here.
    AddRef();
    *out = static_cast<IBasicStream*>(this);
    return S_OK;
  }
  // The count starts at 1, which is the reference the creator receives along with the object.
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override {
    const ULONG left = --m_references;
    // The wrapper deletes itself when the last reference goes. The inner stream is held by
    // m_inner.
    if (left == 0) delete this;
    return left;
  }
  LONG Seek(int64_t offset, DWORD origin) override { return m_inner->Seek(offset, origin); }
  LONG ReadByte() override { return m_inner->ReadByte(); }
  LONG WriteByte(BYTE value) override { return *m_refuse ? 0 : m_inner->WriteByte(value); }
  uint64_t GetPosition() override { return m_inner->GetPosition(); }
  uint64_t GetLength() override { return m_inner->GetLength(); }
  DWORD Write(const void* buffer, DWORD count) override { return *m_refuse ? 0 : m_inner->Write(buffer, count); }
  DWORD Read(void* buffer, DWORD count) override { return m_inner->Read(buffer, count); }
  LONG Flush() override { return *m_refuse ? 0 : m_inner->Flush(); }
  LONG SetLength(uint64_t length) override { return *m_refuse ? 0 : m_inner->SetLength(length); }
  BYTE* GetBuffer(DWORD offset, DWORD count) override { return m_inner->GetBuffer(offset, count); }

 private:
  ComPtr<IBasicStream> m_inner;
  const bool* m_refuse;
  ULONG m_references = 1;
};

// Numbered memory streams, so that tests can look at every byte; the fixture owns it.
class MemoryStreamStorage : public IStreamStorage {
 public:
  // The fixture owns this object as a member. AddRef and Release only return 1 and never delete
  // it, so QueryInterface takes no reference.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IStreamStorage)) return E_NOINTERFACE;
    *out = static_cast<IStreamStorage*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT DeleteStream(DWORD) override { return E_NOTIMPL; }
  HRESULT Reload() override { return S_OK; }
  HRESULT Flush() override { return S_OK; }

  // The new stream's number is its index in m_streams, so numbers run 0, 1, 2 and so on. When
  // m_failCreate is set, the call fails before a stream is added. The stream out-pointer is
  // optional.
  HRESULT CreateStream(DWORD, IBasicStream** stream, DWORD* number) override {
    if (!number) return E_INVALIDARG;
    if (m_failCreate) return E_FAIL;
    ComPtr<IBasicStream> made = NewStream();
    *number = DWORD(m_streams.size());
    m_streams.push_back(made);
    if (stream) *stream = ComPtr<IBasicStream>(made).Detach();
    return S_OK;
  }
  // Every open wraps the stored stream in a new RefusableStream. Wrappers of one number share the
  // inner stream's bytes and its position, and all obey m_refuseWrites.
  HRESULT OpenStream(DWORD number, DWORD, IBasicStream** stream) override {
    if (!stream) return E_INVALIDARG;
    if (number >= m_streams.size()) return E_FAIL;
    *stream = new RefusableStream(m_streams[number], &m_refuseWrites);
    return S_OK;
  }

  // Makes an empty memory stream. The InitData result is not checked.
  static ComPtr<IBasicStream> NewStream() {
    CStreamBuffer* buffer = new CStreamBuffer();
    buffer->InitData(0);
    return ComPtr<IBasicStream>::Attach(buffer);
  }
  // std::vector::at throws std::out_of_range for a number that was never created.
  IBasicStream* Stream(DWORD number) { return m_streams.at(number).Get(); }
  bool m_failCreate = false;
  bool m_refuseWrites = false;  // every stream opened here refuses writes meanwhile

 private:
  std::vector<ComPtr<IBasicStream>> m_streams;
};

// Little-endian words of a stream's bytes.
inline DWORD WordAt(IBasicStream* stream, DWORD offset) {
  // Returns 0xDEADBEEF when GetBuffer gives no pointer for these 4 bytes. Otherwise bytes 01 02 03
  // 04 become 0x04030201.
  const BYTE* p = stream->GetBuffer(offset, 4);
  if (!p) return 0xDEADBEEF;
  return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// Identifiers of the mixed table used by most tests: columns of its own, no record fields.
inline constexpr RECORD_FIELD F_INT = RECORD_FIELD::Column(0x10);
inline constexpr RECORD_FIELD F_TEXT = RECORD_FIELD::Column(0x11);
inline constexpr RECORD_FIELD F_INT64 = RECORD_FIELD::Column(0x12);
inline constexpr RECORD_FIELD F_LONG = RECORD_FIELD::Column(0x13);
inline constexpr RECORD_FIELD F_FIXED_TEXT = RECORD_FIELD::Column(0x14);
inline constexpr RECORD_FIELD F_POINTS = RECORD_FIELD::Column(0x15);

class RecordTableTest : public ::testing::Test {
 protected:
  // int, text, 64-bit: record length 21.
  static std::vector<DB_COLUMN_DESC> SmallColumns() {
    return {{F_INT, DB_TYPE_INT, 4, 0, 0}, {F_TEXT, DB_TYPE_STRING, 0, 0, 0}, {F_INT64, DB_TYPE_INT64, 8, 0, 0}};
  }
  static std::vector<DB_COLUMN_DESC> MixedColumns() {
    // Six columns in id order. The fixed text is 10 bytes, which is 5 characters. The string and
    // point-array columns are given width 0.
    return {{F_INT, DB_TYPE_INT, 4, 0, 0},          {F_TEXT, DB_TYPE_STRING, 0, 0, 0},
            {F_INT64, DB_TYPE_INT64, 8, 0, 0},      {F_LONG, DB_TYPE_LONG, 4, 0, 0},
            {F_FIXED_TEXT, DB_TYPE_FIXED_STRING, 10, 0, 0}, {F_POINTS, DB_TYPE_POINTS, 0, 0, 0}};
  }

  void CreateTable(const std::vector<DB_COLUMN_DESC>& columns, DWORD index = 0) {
    // Each call replaces m_tableStream, so OpenObject afterwards opens the newest table. Any
    // streams the table makes go into m_storage. The ASSERT ends only this helper on failure.
    m_tableStream = MemoryStreamStorage::NewStream();
    ASSERT_EQ(CreateTableStream(&m_storage, columns.data(), m_tableStream.Get(), DWORD(columns.size()), index), S_OK);
  }
  ComPtr<CStreamStorageDataBase> OpenObject() {
    // Each call makes a separate object on the same table stream, so objects see what others have
    // saved.
    auto table = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    EXPECT_EQ(OpenTable(&m_storage, table.Get(), m_tableStream.Get()), S_OK);
    return table;
  }
  // Appends a record, moves to it and gives it an int and a text value.
  static DWORD AppendFilled(IDataBase* table, INT number, const std::u16string& text) {
    DWORD record = 0;
    EXPECT_EQ(table->AppendRecord(&record), S_OK);
    // Record numbers from AppendRecord are used directly as positions from DB_MOVE_BEGIN.
    EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    EXPECT_EQ(table->SetInt(F_INT, number), S_OK);
    EXPECT_EQ(table->SetFieldString(F_TEXT, text.data(), DWORD(text.size())), S_OK);
    return record;
  }
  static INT IntOf(IDataBase* table, DWORD record) {
    // Returns -998 when the move fails. Returns -999 when GetInt leaves the value unset. Either
    // way the current record changes as a side effect.
    INT value = -999;
    if (FAILED(table->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return -998;
    table->GetInt(F_INT, &value);
    return value;
  }
  static std::u16string TextOf(IDataBaseReadOnly* table, RECORD_FIELD identifier = F_TEXT) {
    WCHAR* buffer = nullptr;
    DWORD length = 0;
    if (FAILED(table->GetFieldString(identifier, &buffer, &length))) return u"<none>";
    std::u16string text = buffer ? std::u16string(buffer, length) : std::u16string();
    delete[] buffer;
    return text;
  }
  // The stream number is the word stored at byte 56 of the table stream, or at byte 36 for
  // VarStream.
  IBasicStream* RecordStream() { return m_storage.Stream(WordAt(m_tableStream.Get(), 56)); }
  IBasicStream* VarStream() { return m_storage.Stream(WordAt(m_tableStream.Get(), 36)); }

  testing_support::TempRoot m_root;
  MemoryStreamStorage m_storage;
  ComPtr<IBasicStream> m_tableStream;
};

}  // namespace record_tables
