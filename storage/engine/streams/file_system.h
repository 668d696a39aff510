// CFileSystem: the root storage of one database file together with the whole stack
// beneath it (file stream, block storage, stream storage, data store).
//
// Database file header (20 bytes at offset 0):
//   0   u32  format version (1 when created; not looked at when opening)
//   4   u32  file offset of the block-storage header (20)
//   8   u32  block number of the stream directory's head block (0)
//   12  u32  stream number of the data-store stream (0)
//   16  u32  stream number of the root storage (3)
// The block storage's header follows at 20 and its blocks start at 4096. Streams of a
// new file: 0 data store, 1 its data, 2 its index, 3 root storage, 4 root file table.
// A file whose creation stopped part-way still has the header {1, 0, 0, 0, 0}.
//
// Several processes open one file, each with its own stack. Every public operation starts
// from what is on disk: a stack uses what it cached only while the file's change word
// holds the value it last saw, and bumps the word before every write (block_storage.h).
// Dirty blocks are written back at the end of the lock scope that covers them
// (operation_scope.h). Allocation, freeing, stream creation and deletion and the shared
// data store change under a file-wide lock, since writers of different accounts hold
// different mutexes. Two stacks of one process on one file see each other's changes once
// the writer's lock scope has ended, as two processes do.
#pragma once

#include <string>

#include "common/streams/basic_stream.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/streams/file_storage.h"

class CFileSystem : public CFileStorage {
 public:
  enum : DWORD { HEADER_SIZE = 20, FORMAT_VERSION = 1 };

  CFileSystem() = default;
  ~CFileSystem() override;

  // Opens the stack of the database file in `fileStream` (releasing any previous one).
  // The open's reads fault in only the pages they touch; later reads read ahead again.
  HRESULT InitData(IBasicStream* fileStream);
  // Reads of the database file fault in only the pages they touch until called again with
  // false (CBlockStorage::ReadScattered): for an owner whose open reads more heads.
  void ReadScattered(bool scattered) {
    if (m_pBlockStorage) m_pBlockStorage->ReadScattered(scattered);
  }
  // Moves the database file with its redo log and journals, or removes them
  // (CBlockStorage::MoveFiles); the stack is released after it.
  HRESULT MoveFiles(const std::string& to);
  // False once the file was moved or removed since this stack opened it.
  bool StandsAtItsName() { return !m_pBlockStorage || m_pBlockStorage->StandsAtItsName(); }
  // The database file's path and id (CBlockStorage::DatabaseName).
  bool DatabaseName(std::string* path, UINT64* id) {
    return m_pBlockStorage && m_pBlockStorage->DatabaseName(path, id);
  }

 private:
  void ReleaseStack();
  HRESULT OpenStack(IBasicStream* fileStream);

  DWORD m_header[HEADER_SIZE / 4] = {};
  platform::ComPtr<IBasicStream> m_pFileStream;
  platform::ComPtr<CBlockStorage> m_pBlockStorage;
};

// Writes a new, empty database file into the empty stream `fileStream`.
HRESULT CreateFileSystem(IBasicStream* fileStream);
