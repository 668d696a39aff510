// XML record bodies on arbitrary bytes: the body document (CServiceContact) cut out of the
// bytes as received and read through its key table, and the record lists of its add,
// replace and del sections read as the handlers read them: LoadDataBase with the column
// list of the body's version (GetBodyFieldList; "1.1" when the body names none that is
// known), then every record through the typed getters of CXMLDataBaseReadOnly and ReadRecord.
// No crash, no undefined behaviour; a body is found inside the bytes, every record the
// list counts can be reached and read, and a text handed out is as long as it says.
#include <cstdint>

#include "common/db/database_record.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "fuzz/fuzz_support.h"
#include "service_provider/base/body_field_list.h"
#include "service_provider/base/service_contact.h"
#include "service_provider/commands/service_command_file_download.h"

using fuzz::Check;

namespace {

// The record-list ids of the body document and the fields read for each item.
constexpr DWORD kSectionLists[] = {0x20001, 0x20002, 0x20014, 0x20026};
constexpr DWORD kItemFields[] = {0x20003, 0x20008, 0x20013, 0x20015, 0x20027, 0x20029, 0x2002B, 0x2002C, 0x20031};

// The body document as received: its version text, or empty.
std::u16string ReadBodyDocument(const uint8_t* data, size_t size) {
  auto body = platform::ComPtr<CServiceContact>::Attach(new CServiceContact);
  DWORD offset = 0, length = 0;
  const HRESULT hr = body->LoadFromBuffer(data, DWORD(size), &offset, &length);
  if (FAILED(hr)) return {};
  Check(uint64_t(offset) + length <= size);
  for (DWORD list : kSectionLists) {
    OutText key;
    int items = 0;
    for (BOOL more = body->GetFirstItem(list, nullptr, &key.pszText, &key.cchText); more && items < 64;
         more = body->GetNextItem(&key.pszText, &key.cchText), ++items) {
      const std::u16string id = key.Str();
      for (DWORD field : kItemFields) {
        OutText text;
        if (SUCCEEDED(body->GetStringAt(field, nullptr, id.c_str(), &text.pszText, &text.cchText)))
          Check(text.pszText != nullptr);
      }
    }
  }
  OutText version;
  if (FAILED(body->GetString(0x20000, nullptr, &version.pszText, &version.cchText))) return {};
  return version.Str();
}

void ReadColumn(CXMLDataBaseReadOnly* table, const DB_COLUMN_DESC& column) {
  const RECORD_FIELD id = DBColumnField(column);
  switch (column.bType) {
    case DB_TYPE_STRING: {
      WCHAR* buffer = nullptr;
      DWORD length = 0;
      if (SUCCEEDED(table->GetFieldString(id, &buffer, &length))) Check(buffer != nullptr && buffer[length] == 0);
      delete[] buffer;
      break;
    }
    case DB_TYPE_INT64: {
      INT64 v;
      table->GetInt64(id, &v);
      break;
    }
    case DB_TYPE_LONG: {
      LONG v;
      table->GetLong(id, &v);
      break;
    }
    case DB_TYPE_INT: {
      INT v;
      table->GetInt(id, &v);
      break;
    }
    case DB_TYPE_UINT: {
      UINT v;
      table->GetUInt(id, &v);
      break;
    }
    default:
      break;
  }
}

void ReadSection(CServiceCommandFileDownload* handler, IBasicStream* stream, const WCHAR* section,
                 const std::u16string& version, DWORD selector) {
  const DB_SCHEMA_COLUMN* columns = nullptr;
  const DWORD count = GetBodyFieldList(&columns, version.c_str(), selector);
  if (count == 0) return;
  Check(columns != nullptr);
  CXMLDataBaseReadOnly* raw = nullptr;
  const HRESULT hr = handler->LoadDataBase(stream, section, columns, count, &raw);
  auto table = platform::ComPtr<CXMLDataBaseReadOnly>::Attach(raw);
  Check(SUCCEEDED(hr) == (table.Get() != nullptr) || (hr == S_FALSE && !table));
  if (!table) return;

  const DB_COLUMN_DESC* descriptors = nullptr;
  DWORD described = 0;
  Check(SUCCEEDED(table->GetFieldDescriptors(&descriptors, &described)) && described == count);
  const DWORD* ids = nullptr;
  DWORD idCount = 0;
  Check(SUCCEEDED(table->GetFieldIds(&ids, &idCount)) && idCount <= count);
  const DWORD records = table->GetRecordCount();
  for (DWORD i = 0; i < records && i < 256; ++i) {
    Check(SUCCEEDED(table->MoveTo(DB_MOVE_BEGIN, LONG(i))));
    DWORD current = ~0u;
    Check(SUCCEEDED(table->GetCurrentRecord(&current)) && current == i);
    for (DWORD c = 0; c < count; ++c) ReadColumn(table.Get(), descriptors[c]);
    auto record = platform::ComPtr<CDataBaseRecord>::Attach(new CDataBaseRecord);
    if (SUCCEEDED(table->ReadRecord(i, ids, idCount, record.Get()))) Check(record->GetFieldCount() <= idCount);
  }
  Check(FAILED(table->MoveTo(DB_MOVE_BEGIN, LONG(records))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* handler = static_cast<CServiceCommandFileDownload*>(CServiceCommandFileDownload::Create(nullptr));
  std::u16string version = ReadBodyDocument(data, size);
  if (GetBodyFieldList(nullptr, version.c_str(), RECORD_KIND_SMS) == 0) version = u"1.1";

  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  Check(SUCCEEDED(stream->InitData(DWORD(size))));
  Check(stream->Write(data, DWORD(size)) == size);
  for (const WCHAR* section : {u"body/add", u"body/replace"}) {
    for (RECORD_KIND kind : {RECORD_KIND_SMS, RECORD_KIND_CONTACT, RECORD_KIND_CALL_LOG})
      ReadSection(handler, stream.Get(), section, version, static_cast<DWORD>(kind));
  }
  for (DWORD selector : {BODY_FIELDS_CONTACT_DELETED, BODY_FIELDS_SMS_DELETED, BODY_FIELDS_SMS_DELETED2,
                         BODY_FIELDS_CALL_LOG_DELETED, BODY_FIELDS_CALL_LOG_DELETED2})
    ReadSection(handler, stream.Get(), u"body/del", version, selector);
  return 0;
}
