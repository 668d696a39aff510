/*
 * Holds one B+ tree node's bytes in memory: a count followed by fixed-size entries kept in
 * ascending key order. Create sizes the buffer and Reload fills it through the storage callback,
 * checking the count. Edits change the buffer and set m_bChanged, and Flush writes the count into
 * the buffer and then writes it back; the destructor flushes any pending changes. Keys are
 * compared by decoding an entry's bytes into the scratch m_key and calling IKey::Compare. The
 * object is reference counted and deletes itself when the last reference goes.
 */
#include "storage/engine/tree/bplus_tree_node.h"

#include <cassert>
#include <cstring>
#include <new>

#include "storage/engine/base/coding.h"

HRESULT CBPlusTreeNode::Create(PFN_READ_WRITE_NODE storage, void* context, DWORD id, DWORD size, DWORD keyType,
                               DWORD valueSize, CBPlusTreeNode** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Only 4-byte values are accepted.
  if (!storage || valueSize != kValueSize || size < kCountSize + 1) return E_INVALIDARG;
  DWORD keySize = GetKeyTypeSize(keyType);
  if (!coding::IsFixedWidth(keySize)) return E_FAIL;
  DWORD entrySize = keySize + valueSize;
  // With a 4096-byte node and 4-byte keys, (4096 − 4) / 8 = 511 entries fit, and below 2 the node
  // cannot be used.
  DWORD capacity = (size - kCountSize) / entrySize;
  if (capacity < 2) return E_FAIL;

  // Attach takes the only reference, so the early returns below release the partly built node.
  auto node = platform::ComPtr<CBPlusTreeNode>::Attach(new (std::nothrow) CBPlusTreeNode());
  if (!node) return E_OUTOFMEMORY;
  // The trailing () zero-fills the buffer.
  node->m_pBuffer.reset(new (std::nothrow) BYTE[size]());
  node->m_key = platform::ComPtr<IKey>::Attach(CreateKey(keyType, nullptr, 0));
  if (!node->m_pBuffer || !node->m_key) return E_OUTOFMEMORY;
  node->m_pfnStorage = storage;
  node->m_pContext = context;
  node->m_id = id;
  node->m_size = size;
  node->m_bufferSize = size;
  node->m_keyType = keyType;
  node->m_keySize = keySize;
  node->m_valueSize = valueSize;
  node->m_entrySize = entrySize;
  node->m_capacity = capacity;
  *out = node.Detach();
  return S_OK;
}

bool CBPlusTreeNode::Reuse(DWORD id, DWORD size, DWORD keyType) {
  assert(!m_bChanged);
  // Like Create, this needs room for at least two entries: with 8-byte entries, 4 + 16 = 20 bytes.
  // The buffer's old bytes are kept and only the count is reset.
  if (keyType != m_keyType || size > m_bufferSize || size < kCountSize + 2 * m_entrySize) return false;
  m_id = id;
  m_size = size;
  m_capacity = (size - kCountSize) / m_entrySize;
  m_cEntries = 0;
  return true;
}

void CBPlusTreeNode::Clear() {
  // Only the node's m_size bytes are cleared, not any larger part of the buffer, and m_bChanged is
  // left as it was.
  std::memset(m_pBuffer.get(), 0, m_size);
  m_cEntries = 0;
}

CBPlusTreeNode::~CBPlusTreeNode() {
  if (m_bChanged) Flush();
}

HRESULT CBPlusTreeNode::QueryInterface(REFIID iid, void** out) {
  return platform::AnswerQueryInterface<IUnknown>(this, iid, out, {});
}

ULONG CBPlusTreeNode::AddRef() { return m_cRef.Increment(); }

ULONG CBPlusTreeNode::Release() {
  ULONG n = m_cRef.Decrement();
  // The returned count comes from a local, because the object may already be deleted.
  if (n == 0) delete this;
  return n;
}

HRESULT CBPlusTreeNode::Reload() {
  HRESULT hr = m_pfnStorage(m_pContext, m_id, m_pBuffer.get(), m_size, FALSE);
  if (FAILED(hr)) return hr;
  DWORD count = coding::GetU32(m_pBuffer.get());
  // A count above capacity fails and leaves m_cEntries and the change flag as they were.
  if (count > m_capacity) return E_FAIL;
  m_cEntries = count;
  m_bChanged = false;
  return S_OK;
}

HRESULT CBPlusTreeNode::Flush() {
  if (!m_bChanged) return S_OK;
  // The count is stored into the buffer only here, so between edits its first 4 bytes can be
  // stale.
  coding::PutU32(m_pBuffer.get(), m_cEntries);
  HRESULT hr = m_pfnStorage(m_pContext, m_id, m_pBuffer.get(), m_size, TRUE);
  if (FAILED(hr)) return hr;
  m_bChanged = false;
  return S_OK;
}

bool CBPlusTreeNode::IsOwnKeyType(IKey* key) { return key && key->GetType() == m_keyType && key->GetSize() == m_keySize; }

LONG CBPlusTreeNode::CompareAt(DWORD index, IKey* key) {
  assert(index < m_cEntries);
  BYTE value[8];
  // Entries hold keys of at most 8 bytes, which fits the local copy that the scratch key is loaded
  // from.
  coding::GetFixed(EntryAt(index), value, m_keySize);
  m_key->SetData(value, m_keySize);
  return m_key->Compare(key, 0);
}

bool CBPlusTreeNode::Find(IKey* key, DWORD* index) {
  // Bisection; lo ends at the first entry above the key when none is equal.
  DWORD lo = 0, hi = m_cEntries;
  // With entries 10, 20, 30: key 25 ends with *index 2 and false, and key 5 ends with *index 0.
  while (lo < hi) {
    DWORD mid = lo + (hi - lo) / 2;
    LONG order = CompareAt(mid, key);
    if (order == 0) {
      *index = mid;
      return true;
    }
    if (order < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  *index = lo;
  return false;
}

bool CBPlusTreeNode::FindDescent(IKey* key, DWORD* index) {
  if (m_cEntries == 0) return false;
  DWORD at = 0;
  // Key 25 over 10, 20, 30 gives 2 − 1 = 1, the entry for 20; key 5 stays at 0.
  if (!Find(key, &at)) at = at > 0 ? at - 1 : 0;  // a key below every entry goes to the first
  *index = at;
  return true;
}

IKey* CBPlusTreeNode::KeyAt(DWORD index) {
  if (index >= m_cEntries) return nullptr;
  BYTE value[8];
  coding::GetFixed(EntryAt(index), value, m_keySize);
  // The caller owns the returned key's one reference.
  return CreateKey(m_keyType, value, m_keySize);
}

DWORD CBPlusTreeNode::ValueAt(DWORD index) const {
  assert(index < m_cEntries);
  return coding::GetU32(EntryAt(index) + m_keySize);
}

void CBPlusTreeNode::SetValueAt(DWORD index, DWORD value) {
  assert(index < m_cEntries);
  coding::PutU32(EntryAt(index) + m_keySize, value);
  m_bChanged = true;
}

void CBPlusTreeNode::SetKeyAt(DWORD index, IKey* key) {
  assert(index < m_cEntries && IsOwnKeyType(key));
  // The asserts require the new key to lie strictly between its neighbours, keeping the order Find
  // relies on.
  assert(index == 0 || CompareAt(index - 1, key) < 0);
  assert(index + 1 == m_cEntries || CompareAt(index + 1, key) > 0);
  coding::PutFixed(EntryAt(index), key->GetData(), m_keySize);
  m_bChanged = true;
}

HRESULT CBPlusTreeNode::InsertEntry(IKey* key, DWORD value) {
  if (!IsOwnKeyType(key)) return E_INVALIDARG;
  DWORD at = 0;
  // A full node or an equal key already present is refused before anything moves.
  if (m_cEntries >= m_capacity || Find(key, &at)) return E_FAIL;
  BYTE* entry = EntryAt(at);
  // The entries from `at` onward shift one slot right; with 3 entries and `at` 1, two entries
  // move.
  std::memmove(entry + m_entrySize, entry, (m_cEntries - at) * m_entrySize);
  coding::PutFixed(entry, key->GetData(), m_keySize);
  coding::PutU32(entry + m_keySize, value);
  ++m_cEntries;
  m_bChanged = true;
  return S_OK;
}

void CBPlusTreeNode::RemoveAt(DWORD index) {
  assert(index < m_cEntries);
  BYTE* entry = EntryAt(index);
  std::memmove(entry, entry + m_entrySize, (m_cEntries - index - 1) * m_entrySize);
  --m_cEntries;
  m_bChanged = true;
}

void CBPlusTreeNode::MoveEntries(DWORD from, DWORD count, CBPlusTreeNode* to, DWORD at) {
  assert(to != this && to->m_entrySize == m_entrySize && to->m_keyType == m_keyType);
  assert(from + count <= m_cEntries && at <= to->m_cEntries);
  assert(to->m_cEntries + count <= to->m_capacity);
  if (count == 0) return;
  BYTE* gap = to->EntryAt(at);
  // A gap is opened in `to` first, the entries are copied into it, and then the hole they left in
  // this node is closed; both nodes are marked changed.
  std::memmove(gap + count * m_entrySize, gap, (to->m_cEntries - at) * m_entrySize);
  std::memcpy(gap, EntryAt(from), count * m_entrySize);
  to->m_cEntries += count;
  to->m_bChanged = true;
  BYTE* hole = EntryAt(from);
  std::memmove(hole, hole + count * m_entrySize, (m_cEntries - from - count) * m_entrySize);
  m_cEntries -= count;
  m_bChanged = true;
}

LONG CBPlusTreeNode::LookUp(IKey* key, DWORD mode, void* value, DWORD* size, IKey** found) {
  if (found) *found = nullptr;
  if (!IsOwnKeyType(key)) return 0;
  DWORD at = 0;
  bool hit = false;
  // Modes other than exact and descent find nothing and return 0.
  if (mode == NODE_SEARCH_EXACT)
    hit = Find(key, &at);
  else if (mode == NODE_SEARCH_DESCENT)
    hit = FindDescent(key, &at);
  if (!hit) return 0;
  if (size) {
    DWORD stored = ValueAt(at);
    // The value is copied only when the caller's buffer holds 4 bytes, but *size is always set to
    // 4 so the caller learns the size it needs.
    if (value && *size >= kValueSize) std::memcpy(value, &stored, kValueSize);
    *size = kValueSize;
  }
  if (found) *found = KeyAt(at);
  return 1;
}

HRESULT CBPlusTreeNode::EnumKeys(PFN_ENUM_KEYS callback, void* context) {
  if (!callback) return E_INVALIDARG;
  for (DWORD i = 0; i < m_cEntries; ++i) {
    auto key = platform::ComPtr<IKey>::Attach(KeyAt(i));
    if (!key) return E_OUTOFMEMORY;
    DWORD value = ValueAt(i);
    // A zero from the callback ends the walk early, which still counts as success.
    if (callback(context, key.Get(), &value, kValueSize) == 0) break;
  }
  return S_OK;
}

LONG CBPlusTreeNode::Remove(IKey* key) {
  DWORD at = 0;
  if (!IsOwnKeyType(key) || !Find(key, &at)) return 0;
  RemoveAt(at);
  return 1;
}

LONG CBPlusTreeNode::Insert(IKey* key, const void* value, DWORD size) {
  if (!value || size != kValueSize) return 0;
  DWORD stored = 0;
  std::memcpy(&stored, value, kValueSize);
  return SUCCEEDED(InsertEntry(key, stored)) ? 1 : 0;
}

HRESULT CBPlusTreeNode::RemoveAll() {
  // The entry bytes stay in the buffer, but Flush writes a count of 0, so they are no longer read.
  m_cEntries = 0;
  m_bChanged = true;
  return S_OK;
}

IKey* CBPlusTreeNode::GetFirstKey() { return m_cEntries > 0 ? KeyAt(0) : nullptr; }

IKey* CBPlusTreeNode::GetLastKey() { return m_cEntries > 0 ? KeyAt(m_cEntries - 1) : nullptr; }

IKey* CBPlusTreeNode::GetPrevKey(IKey* key) {
  DWORD at = 0;
  // The key must be present, and the first entry has no previous key.
  if (!IsOwnKeyType(key) || !Find(key, &at) || at == 0) return nullptr;
  return KeyAt(at - 1);
}

IKey* CBPlusTreeNode::GetNextKey(IKey* key) {
  DWORD at = 0;
  if (!IsOwnKeyType(key) || !Find(key, &at)) return nullptr;
  // For the last entry, KeyAt gets an index past the count and returns null.
  return KeyAt(at + 1);
}
