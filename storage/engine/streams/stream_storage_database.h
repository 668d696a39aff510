// CStreamStorageDataBase: a record table kept in three streams of the database file.
//
// Table stream (little-endian, packed):
//   +0   16  tag "DATABASESTREAMS" and one zero byte (written, never checked)
//   +16  4   reserved, 0
//   +20  4   table index (the number in the table's name)
//   +24  4   size word: 0 when created, 56 + 15 * n after RemoveAll, + / - one record
//            length per InsertRecord / DeleteRecord
//   +28  4   reserved, 0
//   +32  4   column count n
//   +36  4   number of the variable-data stream
//   +40  4   record count
//   +44  4   record length
//   +48  4   reserved, 0
//   +52  4   first record number, 0
//   +56  4   number of the record stream
//   +60  15n field descriptors: column descriptor (id u16, type u8, width u16,
//            reserved u32, sub-id u16), then the field's offset in the record (u32)
// Record stream: record i at i * record length; bytes past the last record are not records.
// Variable-data stream: the bytes of variable fields at the {position, length} that their
// record slots give; space a field gives up is not reused.
#pragma once

#include <vector>

#include "common/db/database_base.h"
#include "common/streams/basic_stream.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/streams/stream_storage.h"

class CStreamStorageDataBase : public CDataBase, public IDeferredWrites {
 public:
  enum : DWORD { HEADER_SIZE = 56, TABLE_PREFIX_SIZE = 60, FIELD_DESC_SIZE = 15, MOVE_CHUNK = 4096 };

  CStreamStorageDataBase() = default;
  ~CStreamStorageDataBase() override;

  // Loads the table whose header and descriptors `tableStream` holds, opening its record
  // and variable-data streams in `storage` with a shared length, so that every table
  // object on the table sees the others' appends. Whatever the object had open is flushed
  // and closed first. When the table has records, record 0 is current.
  HRESULT Open(IStreamStorage* storage, IBasicStream* tableStream);

  ULONG AddRef() override { return CDataBase::AddRef(); }
  ULONG Release() override { return CDataBase::Release(); }
  // Writes what appends held back: the new record's bytes, then the header (HoldHeader).
  HRESULT WriteBack() override;

  HRESULT RemoveAll() override;
  HRESULT AppendRecord(DWORD* record) override;
  HRESULT InsertRecord(DWORD record, IDataBaseRecord* source) override;
  HRESULT SortRecords(PFN_DB_COMPARE_RECORDS compare, DWORD first, DWORD count) override;
  HRESULT MarkRecord(DWORD record) override;
  HRESULT DeleteRecord(DWORD record) override;
  HRESULT UnmarkRecord(DWORD record) override;
  HRESULT Flush() override;
  BOOL IsRecordMarked() override;

  HRESULT LoadRecord(DWORD relative) override;
  HRESULT ReadVarData(const DB_FIELD_DESC* field, BYTE** buffer, DWORD* size) override;
  HRESULT GetVarDataPointer(const DB_FIELD_DESC* field, const BYTE** data, DWORD* size) override;
  HRESULT WriteVarData(const DB_FIELD_DESC* field, const void* data, DWORD size) override;
  HRESULT SaveRecord(DWORD relative) override;

  // Each of these reads or writes the streams several times: one engine operation
  // (operation_scope.h) for all of them.
  HRESULT GetFieldString(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity) override;
  HRESULT ReadRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* target) override;
  HRESULT WriteRecord(DWORD record, const DWORD* identifiers, DWORD count, IDataBaseRecord* source,
                      BOOL removeMissing) override;

 private:
  // As Flush, then the streams are released and the record buffer freed.
  void Close();
  // Reads the header again so that a change starts from what another writer left, unless
  // the block holding it is unchanged since it was last read or written here.
  HRESULT ReloadHeader();
  UINT64 HeaderStamp();
  HRESULT WriteHeader();
  // Keeps the changed header in memory until the thread's lock scope ends (or its
  // outermost operation, without one); ReloadHeader keeps it meanwhile.
  void HoldHeader();
  HRESULT MarkCurrent(DWORD record, bool mark);
  // Moves records [from, count) by one record length, up (insert) or down (delete).
  HRESULT ShiftRecordsUp(DWORD from);
  HRESULT ShiftRecordsDown(DWORD from);
  HRESULT WriteZeroRecord(DWORD relative);
  // Writes the record that an append added to the record stream without its bytes: the
  // current record when that is it and modified, else zeros.
  HRESULT WriteUnwritten();
  uint64_t RecordOffset(DWORD relative) const { return uint64_t(relative) * m_header.dwRecordLength; }
  // GetFieldString of a type-6 text whose bytes the span holds, or can hold: S_FALSE for
  // any other field, which the base class reads. Called with the lock held.
  HRESULT ReadTextOnce(RECORD_FIELD identifier, WCHAR** buffer, DWORD* capacity);
  // Reads the current record's bytes from the record stream; false when short.
  bool ReadRecordBytes(DWORD relative);
  // The `length` bytes at `position` of the variable-data stream from the span, which is
  // read first when it does not hold them: null when they cannot be kept there.
  const BYTE* SpanBytes(DWORD position, DWORD length);

  platform::ComPtr<IBasicStream> m_pTableStream;
  platform::ComPtr<IBasicStream> m_pRecordStream;
  platform::ComPtr<IBasicStream> m_pVarStream;
  CBlocksStream* m_pRecordBlocks = nullptr;  // the record stream, when it lies in blocks of a file
  CBlocksStream* m_pVarBlocks = nullptr;     // the variable-data stream, likewise
  // The span: bytes of the variable-data stream from m_qwSpanAt on, as read while the
  // storage's change token was m_qwSpanToken (0: none). It is filled with the variable
  // fields of the current record when they lie close together, so that a record's texts
  // cost one read; it holds while the token holds, as every byte of the file does.
  enum : DWORD { SPAN_MAX_BYTES = 4096 };
  std::vector<BYTE> m_span;  // it only grows
  uint64_t m_qwSpanAt = 0;
  DWORD m_dwSpanLength = 0;
  UINT64 m_qwSpanToken = 0;
  // The record an append made room for and nothing has written yet (-1: none). Loading it
  // gives zeros; it is written once, when saved or when the lock scope ends.
  LONG m_lUnwritten = -1;
  DWORD m_dwHeaderPosition = 0;
  BOOL m_bHeaderModified = FALSE;
  CBlocksStream* m_pTableBlocks = nullptr;  // the table stream, when it lies in blocks of a file
  UINT64 m_qwHeaderStamp = 0;               // of the header's block when m_headerOnDisk was true
  UINT64 m_qwHeaderToken = 0;               // the storage's change token when that stamp was checked
  DB_TABLE_HEADER m_headerOnDisk{};
};

// Writes a new table of `count` columns into the empty stream `tableStream`, with a new
// record stream and a new variable-data stream made in `storage`.
HRESULT CreateTableStream(IStreamStorage* storage, const DB_COLUMN_DESC* columns, IBasicStream* tableStream,
                          DWORD count, DWORD index);

// Loads `table` from its table stream.
HRESULT OpenTable(IStreamStorage* storage, CStreamStorageDataBase* table, IBasicStream* tableStream);
