// One process's engine stack on a database file, as the shared-file tests open it: the
// file stream (of class `FileStreamClass`), its file system and stream storage, and
// tables opened on named streams.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage_database.h"
#include "storage/service/record_schemas.h"

namespace engine_test {

template <class FileStreamClass>
struct FileProcessStack {
  explicit FileProcessStack(const std::string& path) {
    file = platform::ComPtr<FileStreamClass>::Attach(new FileStreamClass);
    EXPECT_EQ(file->InitData(0x33, platform::Utf8ToUtf16(path).c_str()), 1);
    root = platform::ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(root->InitData(file.Get()), S_OK);
    EXPECT_EQ(root->GetStreamStorage(streams.Put()), S_OK);
  }
  platform::ComPtr<IBasicStream> Stream(const char16_t* name) {
    platform::ComPtr<IBasicStream> s;
    EXPECT_EQ(root->OpenNamedStream(name, s.Put()), S_OK);
    return s;
  }
  platform::ComPtr<CStreamStorageDataBase> Table(const char16_t* name) {
    auto db = platform::ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
    EXPECT_EQ(OpenTable(streams.Get(), db.Get(), Stream(name).Get()), S_OK);
    return db;
  }

  platform::ComPtr<FileStreamClass> file;
  platform::ComPtr<CFileSystem> root;
  platform::ComPtr<IStreamStorage> streams;
};

}  // namespace engine_test
