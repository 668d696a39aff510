/*
 * Keeps a B+ tree inside one byte stream, with the header at offset 0 and each node id being the
 * node's byte offset. New nodes come from the free list headed in the header, and otherwise they
 * are appended by lengthening the stream. A freed node is pushed onto that list by writing the old
 * head into its first 4 bytes and saving the header. IsNodeRange checks every node id before a
 * seek, so ids read from the stream cannot reach the header or lie past the end.
 */
#include "storage/engine/tree/bplus_tree_key_store.h"

#include "storage/engine/base/coding.h"

namespace {

// A zeroed node image: written as the first root, it reads as a count of 0, an empty leaf.
constexpr BYTE kZeros[CBPlusTreeKeyStore::kStandardNodeSize] = {};

}  // namespace

HRESULT CreateStreamTree(IBasicStream* stream) {
  if (!stream) return E_INVALIDARG;
  TreeHeader header;
  header.keyType = KEY_TYPE_UINT;
  header.nodeSize = CBPlusTreeKeyStore::kStandardNodeSize;
  header.valueSize = CBPlusTreeNode::kValueSize;
  header.height = 1;
  // The root leaf sits right after the 28-byte header.
  header.root = TREE_HEADER_SIZE;
  BYTE bytes[TREE_HEADER_SIZE];
  EncodeTreeHeader(header, bytes);
  if (stream->Seek(0, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  if (stream->Write(bytes, sizeof(bytes)) != sizeof(bytes)) return E_FAIL;
  if (stream->Write(kZeros, sizeof(kZeros)) != sizeof(kZeros)) return E_FAIL;
  return S_OK;
}

CBPlusTreeKeyStore::~CBPlusTreeKeyStore() { ReleasePath(); }

HRESULT CBPlusTreeKeyStore::InitData(IBasicStream* stream) {
  if (!stream) return E_UNEXPECTED;
  platform::AutoLock lock(m_cs);
  ReleasePath();
  m_stream = platform::ComPtr<IBasicStream>(stream);
  m_headerOffset = 0;
  m_header = TreeHeader{};
  return LoadHeader();
}

HRESULT CBPlusTreeKeyStore::LoadHeader() {
  BYTE bytes[TREE_HEADER_SIZE];
  if (m_stream->Seek(m_headerOffset, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  if (m_stream->Read(bytes, sizeof(bytes)) != sizeof(bytes)) return E_FAIL;
  TreeHeader header = DecodeTreeHeader(bytes);
  HRESULT hr = CheckHeader(header);
  if (FAILED(hr)) return hr;
  // A node holds at least two entries and stays within the bound.
  const DWORD entrySize = GetKeyTypeSize(header.keyType) + header.valueSize;
  // With 4-byte keys an entry takes 8 bytes, so the node size must lie between 4 + 16 = 20 bytes
  // and 1 MiB.
  if (header.nodeSize < CBPlusTreeNode::kCountSize + 2 * entrySize || header.nodeSize > kMaxNodeSize) return E_FAIL;
  m_header = header;
  return S_OK;
}

HRESULT CBPlusTreeKeyStore::SaveHeader() {
  BYTE bytes[TREE_HEADER_SIZE];
  EncodeTreeHeader(m_header, bytes);
  if (m_stream->Seek(m_headerOffset, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  return m_stream->Write(bytes, sizeof(bytes)) == sizeof(bytes) ? S_OK : E_FAIL;
}

bool CBPlusTreeKeyStore::IsNodeRange(DWORD id, DWORD size) {
  // With the header at offset 0 this rejects ids 0 to 27, so 0, the end of the free list, is never
  // taken as a node.
  return id >= m_headerOffset + TREE_HEADER_SIZE && static_cast<UINT64>(id) + size <= m_stream->GetLength();
}

HRESULT CBPlusTreeKeyStore::LoadNode(DWORD id, CBPlusTreeNode** node) {
  const DWORD size = m_header.nodeSize;
  if (id != kNewNode) return MakeNode(id, size, true, node);

  if (m_header.freeHead != 0) {
    // Take the first free node; its first 4 bytes name the next one.
    DWORD taken = m_header.freeHead;
    BYTE link[4];
    // The whole node size is checked here, not just the 4 link bytes, because the node is handed
    // out for full reads and writes.
    if (!IsNodeRange(taken, size) || m_stream->Seek(taken, STREAM_SEEK_BEGIN) != 1 ||
        m_stream->Read(link, sizeof(link)) != sizeof(link))
      return E_FAIL;
    m_header.freeHead = coding::GetU32(link);
    HRESULT hr = SaveHeader();
    if (FAILED(hr)) return hr;
    return MakeNode(taken, size, false, node);
  }
  // Append a node at the end of the stream.
  UINT64 length = m_stream->GetLength();
  // Keeping the new end below kNewNode makes the new offset fit a DWORD and never equal kNewNode.
  if (length + size >= kNewNode) return E_FAIL;  // node ids are 32-bit offsets
  m_stream->SetLength(length + size);
  // Reading the length back is how a failed SetLength is detected.
  if (m_stream->GetLength() != length + size) return E_FAIL;
  return MakeNode(static_cast<DWORD>(length), size, false, node);
}

HRESULT CBPlusTreeKeyStore::FreeNode(DWORD id) {
  BYTE link[4];
  coding::PutU32(link, m_header.freeHead);
  // Only the 4 link bytes are checked and written; the rest of the freed node keeps its old bytes.
  if (!IsNodeRange(id, sizeof(link)) || m_stream->Seek(id, STREAM_SEEK_BEGIN) != 1 ||
      m_stream->Write(link, sizeof(link)) != sizeof(link))
    return E_FAIL;
  m_header.freeHead = id;
  return SaveHeader();
}

HRESULT CBPlusTreeKeyStore::ReadWriteNode(DWORD id, BYTE* buffer, DWORD size, BOOL write) {
  // Larger transfers are refused because nodes are laid out nodeSize bytes apart and would overlap
  // the next one.
  if (size > m_header.nodeSize) return E_UNEXPECTED;
  // A node id from storage must lie inside the stream: a stray id never grows it.
  if (!IsNodeRange(id, size) || m_stream->Seek(id, STREAM_SEEK_BEGIN) != 1) return E_FAIL;
  DWORD moved = write ? m_stream->Write(buffer, size) : m_stream->Read(buffer, size);
  return moved == size ? S_OK : E_FAIL;
}
