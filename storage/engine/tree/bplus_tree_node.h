// CBPlusTreeNode: one node of a B+ tree, held in memory between its reads and writes.
//
// Node storage (node size bytes; little-endian):
//   +0   entry count (u32), at most the capacity (node size − 4) / (key size + 4)
//   +4   entries in ascending key order, each:
//          key   (the fixed size of the tree's key type: 2, 4 or 8 bytes)
//          value (u32): the stored value in a leaf, the child's node id in an internal node
//   ...  the rest of the storage is not interpreted
#pragma once

#include <memory>

#include "common/keys/key_store.h"

// The node's key-store face. QueryInterface answers IUnknown only.
struct IBinarySearchTree : IKeyStore {
  // Each returns a new key (one reference), or null.
  virtual IKey* GetFirstKey() = 0;
  virtual IKey* GetLastKey() = 0;
  virtual IKey* GetPrevKey(IKey* key) = 0;  // `key` must be present
  virtual IKey* GetNextKey(IKey* key) = 0;  // `key` must be present
};

// Moves a node's bytes to (write nonzero) or from its storage.
using PFN_READ_WRITE_NODE = HRESULT (*)(void* context, DWORD id, BYTE* buffer, DWORD size, BOOL write);

// Search modes of LookUp.
enum : DWORD {
  NODE_SEARCH_EXACT = 0,
  // The equal entry, else the greatest entry below the key, else the first entry.
  NODE_SEARCH_DESCENT = 3,
};

class CBPlusTreeNode final : public IBinarySearchTree {
 public:
  static constexpr DWORD kValueSize = 4;
  static constexpr DWORD kCountSize = 4;

  // A new, empty node object for `size` bytes of storage at `id`; nothing is read.
  static HRESULT Create(PFN_READ_WRITE_NODE storage, void* context, DWORD id, DWORD size, DWORD keyType,
                        DWORD valueSize, CBPlusTreeNode** out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  LONG LookUp(IKey* key, DWORD mode, void* value, DWORD* size, IKey** found) override;
  HRESULT EnumKeys(PFN_ENUM_KEYS callback, void* context) override;
  DWORD GetCount() override { return m_cEntries; }
  LONG GetKeySize() override { return static_cast<LONG>(m_capacity); }  // capacity in entries
  LONG GetValueSize() override { return kValueSize; }
  LONG Remove(IKey* key) override;
  LONG Insert(IKey* key, const void* value, DWORD size) override;
  HRESULT RemoveAll() override;
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT Reload() override;
  HRESULT Flush() override;

  IKey* GetFirstKey() override;
  IKey* GetLastKey() override;
  IKey* GetPrevKey(IKey* key) override;
  IKey* GetNextKey(IKey* key) override;

  DWORD Id() const { return m_id; }
  DWORD Count() const { return m_cEntries; }
  DWORD Capacity() const { return m_capacity; }
  bool IsChanged() const { return m_bChanged; }
  // Marks the node changed (a new node that must reach storage even when empty).
  void Touch() { m_bChanged = true; }
  // Forgets unwritten changes: the node's storage was given back.
  void Discard() { m_bChanged = false; }
  // Makes this object the node of `size` bytes at `id`, unread and empty, as Create would,
  // keeping its buffer; false when the buffer is too small, the key type another or the
  // size holds under two entries.
  bool Reuse(DWORD id, DWORD size, DWORD keyType);
  // Empties the node and clears its whole storage image (a new node).
  void Clear();
  // Whether nobody but the caller's one reference holds the object.
  bool SolelyHeld() const { return m_cRef.Value() == 1; }

  // True when an equal key is at *index; otherwise *index is where it would go.
  bool Find(IKey* key, DWORD* index);
  // The entry a descent follows (see NODE_SEARCH_DESCENT); false on an empty node.
  bool FindDescent(IKey* key, DWORD* index);
  // A new key equal to the key of entry `index`, or null.
  IKey* KeyAt(DWORD index);
  DWORD ValueAt(DWORD index) const;
  void SetValueAt(DWORD index, DWORD value);
  // Replaces the key of entry `index`; the caller keeps the order.
  void SetKeyAt(DWORD index, IKey* key);
  // Inserts at the key's place; E_FAIL when full or present, E_INVALIDARG for a key of
  // another type.
  HRESULT InsertEntry(IKey* key, DWORD value);
  void RemoveAt(DWORD index);
  // Moves `count` entries from position `from` to position `at` of `to`.
  void MoveEntries(DWORD from, DWORD count, CBPlusTreeNode* to, DWORD at);

 private:
  CBPlusTreeNode() = default;
  ~CBPlusTreeNode();
  CBPlusTreeNode(const CBPlusTreeNode&) = delete;
  CBPlusTreeNode& operator=(const CBPlusTreeNode&) = delete;

  BYTE* EntryAt(DWORD index) const { return m_pBuffer.get() + kCountSize + index * m_entrySize; }
  // Order of entry `index` against `key` (entry − key), as the key type defines it.
  LONG CompareAt(DWORD index, IKey* key);
  bool IsOwnKeyType(IKey* key);

  platform::RefCount m_cRef;
  PFN_READ_WRITE_NODE m_pfnStorage = nullptr;
  void* m_pContext = nullptr;
  DWORD m_id = 0;
  DWORD m_size = 0;
  DWORD m_bufferSize = 0;  // of m_pBuffer, at least m_size
  std::unique_ptr<BYTE[]> m_pBuffer;
  platform::ComPtr<IKey> m_key;  // scratch key for comparisons
  DWORD m_keyType = 0;
  DWORD m_cEntries = 0;
  DWORD m_keySize = 0;
  DWORD m_valueSize = kValueSize;
  DWORD m_entrySize = 0;
  DWORD m_capacity = 0;
  bool m_bChanged = false;
};
