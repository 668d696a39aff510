/*
 * Implements the storage-independent part of CBPlusTree: header encoding, lookup, insertion with
 * node splits, clearing and enumeration. Each public operation takes m_cs, opens a
 * COperationScope, and calls Begin to reread the header before it touches any node. Lookups and
 * inserts call Descend, which fills m_path with one node per level from the root down to the leaf.
 * ReleasePath then flushes those nodes and keeps unshared, unchanged ones in m_spare for MakeNode
 * to reuse. Node bytes travel through ReadWriteThunk to the subclass's ReadWriteNode, and the
 * subclass also supplies LoadNode, FreeNode and header storage.
 */
#include "storage/engine/tree/bplus_tree.h"

#include <cassert>
#include <cstring>
#include <limits>

#include "storage/engine/base/coding.h"
#include "storage/engine/base/operation_scope.h"

using platform::ComPtr;

// Seven u32 fields at 4-byte steps, 28 bytes in all (TREE_HEADER_SIZE), so `bytes` must hold at
// least that many.
void EncodeTreeHeader(const TreeHeader& header, BYTE* bytes) {
  coding::PutU32(bytes + 0, header.keyType);
  coding::PutU32(bytes + 4, header.nodeSize);
  coding::PutU32(bytes + 8, header.valueSize);
  coding::PutU32(bytes + 12, header.height);
  coding::PutU32(bytes + 16, header.root);
  coding::PutU32(bytes + 20, header.freeHead);
  coding::PutU32(bytes + 24, header.count);
}

TreeHeader DecodeTreeHeader(const BYTE* bytes) {
  TreeHeader header;
  header.keyType = coding::GetU32(bytes + 0);
  header.nodeSize = coding::GetU32(bytes + 4);
  header.valueSize = coding::GetU32(bytes + 8);
  header.height = coding::GetU32(bytes + 12);
  header.root = coding::GetU32(bytes + 16);
  header.freeHead = coding::GetU32(bytes + 20);
  header.count = coding::GetU32(bytes + 24);
  return header;
}

// Node size, root, free head and count are not checked here.
HRESULT CBPlusTree::CheckHeader(const TreeHeader& header) {
  if (header.valueSize != CBPlusTreeNode::kValueSize) return E_FAIL;
  if (header.height < 1 || header.height > kMaxHeight) return E_FAIL;
  if (!coding::IsFixedWidth(GetKeyTypeSize(header.keyType))) return E_FAIL;
  return S_OK;
}

// `context` is the tree that MakeNode passed to CBPlusTreeNode::Create.
HRESULT CBPlusTree::ReadWriteThunk(void* context, DWORD id, BYTE* buffer, DWORD size, BOOL write) {
  CBPlusTree* tree = static_cast<CBPlusTree*>(context);
  tree->m_cs.AssertHeld();  // nodes read and write under their tree's lock
  return tree->ReadWriteNode(id, buffer, size, write);
}

LONG CBPlusTree::GetValueSize() {
  platform::AutoLock lock(m_cs);
  return static_cast<LONG>(m_header.valueSize);
}

HRESULT CBPlusTree::MakeNode(DWORD id, DWORD size, bool read, CBPlusTreeNode** node) {
  ComPtr<CBPlusTreeNode> made;
  // Searches from the newest spare. `std::next(it).base()` converts the reverse iterator into the
  // forward iterator of the same element.
  for (auto it = m_spare.rbegin(); it != m_spare.rend(); ++it) {
    if ((*it)->Reuse(id, size, m_header.keyType)) {
      made = std::move(*it);
      m_spare.erase(std::next(it).base());
      break;
    }
  }
  HRESULT hr = S_OK;
  if (!made) {
    hr = CBPlusTreeNode::Create(&ReadWriteThunk, this, id, size, m_header.keyType, m_header.valueSize, made.Put());
    if (FAILED(hr)) return hr;
  }
  if (read) {
    hr = made->Reload();
    if (FAILED(hr)) return hr;
  } else {
    // Touch marks the node changed, so it is written even if it stays empty.
    made->Clear();  // a reused buffer holds an earlier node's bytes
    made->Touch();
  }
  *node = made.Detach();
  return S_OK;
}

void CBPlusTree::Recycle(ComPtr<CBPlusTreeNode>& node) {
  if (!node) return;
  // Only a node whose changes reached storage: one still changed is written on release.
  if (node->SolelyHeld() && !node->IsChanged() && m_spare.size() < kSpareNodes) {
    try {
      m_spare.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
    }
  }
  node = nullptr;
}

HRESULT CBPlusTree::ReleasePath() {
  HRESULT hr = S_OK;
  for (PathEntry& entry : m_path) {
    if (!entry.node) continue;
    // Every level is flushed even after a failure, and only the first failure is returned.
    HRESULT flushed = entry.node->Flush();
    if (FAILED(flushed) && SUCCEEDED(hr)) hr = flushed;
    if (FAILED(flushed)) entry.node->Discard();  // reported here, not retried on release
    Recycle(entry.node);
  }
  m_path.clear();
  return hr;
}

HRESULT CBPlusTree::Begin(IKey* key) {
  if (!HasStorage()) return E_UNEXPECTED;
  HRESULT hr = LoadHeader();
  if (FAILED(hr)) return hr;
  // A null key skips the type and size checks; GetCount, RemoveAll and EnumKeys rely on this.
  if (key && (key->GetType() != m_header.keyType || key->GetSize() != GetKeyTypeSize(m_header.keyType)))
    return E_INVALIDARG;
  return S_OK;
}

// With `lowerFirst`, a key below the first entry of an internal node becomes that
// entry's key: every separator then stays a lower bound of everything below it, which
// the parent updates of Split and the moves of Rebalance rely on.
HRESULT CBPlusTree::Descend(IKey* key, bool lowerFirst) {
  assert(m_path.empty());
  // One entry per level. The leaf's key stays null because the loop breaks before setting it.
  m_path.resize(m_header.height);
  DWORD id = m_header.root;
  for (DWORD level = 0; level < m_header.height; ++level) {
    HRESULT hr = LoadNode(id, m_path[level].node.Put());
    if (FAILED(hr)) return hr;
    if (level + 1 == m_header.height) break;
    CBPlusTreeNode* node = m_path[level].node.Get();
    DWORD at = 0;
    if (!node->FindDescent(key, &at)) return E_FAIL;  // an empty internal node
    if (lowerFirst && at == 0) {
      auto first = ComPtr<IKey>::Attach(node->KeyAt(0));
      if (!first) return E_OUTOFMEMORY;
      // Example: if the node's first key is 10 and the key being inserted is 5, the separator
      // becomes 5.
      if (first->Compare(key, 0) > 0) node->SetKeyAt(0, key);
    }
    m_path[level].key = ComPtr<IKey>::Attach(node->KeyAt(at));
    if (!m_path[level].key) return E_OUTOFMEMORY;
    id = node->ValueAt(at);
  }
  return S_OK;
}

LONG CBPlusTree::LookUp(IKey* key, DWORD mode, void* value, DWORD* size, IKey** found) {
  if (found) *found = nullptr;
  if (!key) return 0;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (FAILED(Begin(key))) return 0;
  LONG result = 0;
  // Returns 0 on a null key, a failed Begin or a failed descent. The path is released in every
  // case.
  if (SUCCEEDED(Descend(key, false))) result = m_path.back().node->LookUp(key, mode, value, size, found);
  ReleasePath();
  return result;
}

DWORD CBPlusTree::GetCount() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (FAILED(Begin(nullptr))) return 0;
  // A failure also returns 0, which a caller cannot tell apart from an empty tree.
  return m_header.count;
}

LONG CBPlusTree::Insert(IKey* key, const void* value, DWORD size) {
  if (!key || !value || size != CBPlusTreeNode::kValueSize) return 0;
  DWORD stored = 0;
  // The 4-byte value is copied into a DWORD, so `value` need not be aligned.
  std::memcpy(&stored, value, sizeof(stored));
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (FAILED(Begin(key))) return 0;
  // The count would wrap on the increment below.
  if (m_header.count == std::numeric_limits<DWORD>::max()) return 0;
  HRESULT hr = Descend(key, true);
  DWORD at = 0;
  // A key that is already present gives S_FALSE, so Insert returns 0 without changing the tree.
  if (SUCCEEDED(hr) && m_path.back().node->Find(key, &at)) hr = S_FALSE;  // already present
  if (hr == S_OK) hr = InsertAt(m_header.height - 1, key, stored);
  HRESULT released = ReleasePath();
  if (hr != S_OK || FAILED(released)) return 0;
  // The count is raised only after the path has been released without error.
  ++m_header.count;
  return SUCCEEDED(SaveHeader()) ? 1 : 0;
}

HRESULT CBPlusTree::InsertAt(DWORD level, IKey* key, DWORD value) {
  CBPlusTreeNode* node = m_path[level].node.Get();
  // When the node is full, Split may call back here for the parent level, splitting upward as far
  // as needed.
  if (node->Count() < node->Capacity()) return node->InsertEntry(key, value);
  return Split(level, key, value);
}

// Splits the full node of `level` into itself (first half) and a new right node, puts
// the entry into its half, and hands the new node's first key to the parent.
HRESULT CBPlusTree::Split(DWORD level, IKey* key, DWORD value) {
  CBPlusTreeNode* node = m_path[level].node.Get();
  if (level == 0 && m_header.height >= kMaxHeight) return E_FAIL;
  ComPtr<CBPlusTreeNode> right;
  HRESULT hr = LoadNode(kNewNode, right.Put());
  if (FAILED(hr)) return hr;
  DWORD count = node->Count();
  // Example: with count 7, keep is 3, so entries 3 to 6 move to `right`, which then needs room for
  // 5.
  DWORD keep = count / 2;
  if (right->Capacity() < count - keep + 1) {  // a head node room far smaller than a block
    right->Discard();
    FreeNode(right->Id());
    return E_FAIL;
  }
  node->MoveEntries(keep, count - keep, right.Get(), 0);
  auto rightFirst = ComPtr<IKey>::Attach(right->KeyAt(0));
  if (!rightFirst) return E_OUTOFMEMORY;
  // The key goes right when it is at or above the right node's first key.
  CBPlusTreeNode* target = rightFirst->Compare(key, 0) <= 0 ? right.Get() : node;
  hr = target->InsertEntry(key, value);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = node->Flush()) || FAILED(hr = right->Flush())) return hr;

  // The first keys are read again because the insert may have changed either node's first entry.
  auto nodeFirst = ComPtr<IKey>::Attach(node->KeyAt(0));
  rightFirst = ComPtr<IKey>::Attach(right->KeyAt(0));
  if (!nodeFirst || !rightFirst) return E_OUTOFMEMORY;

  if (level == 0) {
    // The root split: a new root above the two halves.
    ComPtr<CBPlusTreeNode> root;
    hr = LoadNode(kNewNode, root.Put());
    if (FAILED(hr)) return hr;
    if (FAILED(hr = root->InsertEntry(nodeFirst.Get(), node->Id())) ||
        FAILED(hr = root->InsertEntry(rightFirst.Get(), right->Id())) || FAILED(hr = root->Flush()))
      return hr;
    m_header.root = root->Id();
    ++m_header.height;
    // The new root takes level 0 and every other path entry moves down one level. That is enough
    // here because the split ends at this point.
    m_path.insert(m_path.begin(), PathEntry{root, nodeFirst});
    return SaveHeader();
  }

  PathEntry& parent = m_path[level - 1];
  // The parent's entry for `node` is replaced when its separator no longer equals the node's first
  // key.
  if (parent.key->Compare(nodeFirst.Get(), 0) != 0) {
    DWORD at = 0;
    if (!parent.node->Find(parent.key.Get(), &at)) return E_FAIL;
    parent.node->RemoveAt(at);
    hr = parent.node->InsertEntry(nodeFirst.Get(), node->Id());
    if (FAILED(hr)) return hr;
    parent.key = nodeFirst;
  }
  // The right node's separator is then added to the parent, which may split in turn.
  return InsertAt(level - 1, rightFirst.Get(), right->Id());
}

HRESULT CBPlusTree::RemoveAll() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = Begin(nullptr);
  if (FAILED(hr)) return hr;
  // Gather every node below the root first, so a malformed tree changes nothing.
  std::vector<DWORD> below;
  // The root is seeded into `seen`, so a child pointing back at the root counts as a repeat and
  // fails.
  std::set<DWORD> seen{m_header.root};
  if (m_header.height > 1) {
    hr = CollectBelow(m_header.root, 0, &below, &seen);
    if (FAILED(hr)) return hr;
  }
  for (DWORD id : below) {
    hr = FreeNode(id);
    if (FAILED(hr)) return hr;
  }
  ComPtr<CBPlusTreeNode> root;
  hr = LoadNode(m_header.root, root.Put());
  if (FAILED(hr)) return hr;
  // The root keeps its id and is only emptied; the node ids below it were freed just above.
  root->RemoveAll();
  hr = root->Flush();
  if (FAILED(hr)) return hr;
  m_header.height = 1;
  m_header.count = 0;
  return SaveHeader();
}

// Post-order: children are listed before their parent. A node reached twice is E_FAIL.
HRESULT CBPlusTree::CollectBelow(DWORD id, DWORD level, std::vector<DWORD>* below, std::set<DWORD>* seen) {
  ComPtr<CBPlusTreeNode> node;
  HRESULT hr = LoadNode(id, node.Put());
  if (FAILED(hr)) return hr;
  for (DWORD i = 0; i < node->Count(); ++i) {
    DWORD child = node->ValueAt(i);
    if (!seen->insert(child).second) return E_FAIL;
    // `level + 2 < height` means the child is internal. Example: with height 3, level 0 recurses
    // into its children, while level 1's children are leaves and are only listed.
    if (level + 2 < m_header.height) {
      hr = CollectBelow(child, level + 1, below, seen);
      if (FAILED(hr)) return hr;
    }
    below->push_back(child);
  }
  return S_OK;
}

HRESULT CBPlusTree::EnumKeys(PFN_ENUM_KEYS callback, void* context) {
  if (!callback) return E_INVALIDARG;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  HRESULT hr = Begin(nullptr);
  if (FAILED(hr)) return hr;
  bool stop = false;
  std::set<DWORD> seen{m_header.root};
  return EnumNode(m_header.root, 0, callback, context, &stop, &seen);
}

HRESULT CBPlusTree::EnumNode(DWORD id, DWORD level, PFN_ENUM_KEYS callback, void* context, bool* stop,
                             std::set<DWORD>* seen) {
  ComPtr<CBPlusTreeNode> node;
  HRESULT hr = LoadNode(id, node.Put());
  if (FAILED(hr)) return hr;
  if (level + 1 == m_header.height) {
    // The leaf stops at a zero result; the wrapper tells the levels above.
    struct Walk {
      PFN_ENUM_KEYS callback;
      void* context;
      bool* stop;
    } walk{callback, context, stop};
    auto step = [](void* walkContext, IKey* key, void* value, DWORD size) -> LONG {
      auto* w = static_cast<Walk*>(walkContext);
      LONG more = 0;
      {
        // The user callback runs inside a COperationBreak scope.
        COperationBreak outside;
        more = w->callback(w->context, key, value, size);
      }
      if (more == 0) *w->stop = true;
      return more;
    };
    return node->EnumKeys(step, &walk);
  }
  // Siblings are skipped once a leaf has set `stop`.
  for (DWORD i = 0; i < node->Count() && !*stop; ++i) {
    DWORD child = node->ValueAt(i);
    // A node reached twice ends the walk with E_FAIL.
    if (!seen->insert(child).second) return E_FAIL;
    hr = EnumNode(child, level + 1, callback, context, stop, seen);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CBPlusTree::Reload() {
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (!HasStorage()) return E_UNEXPECTED;
  return LoadHeader();
}

HRESULT CBPlusTree::Flush() {
  platform::AutoLock lock(m_cs);
  // There is no COperationScope here; this only writes back and releases any path still held.
  if (!HasStorage()) return E_UNEXPECTED;
  return ReleasePath();
}
