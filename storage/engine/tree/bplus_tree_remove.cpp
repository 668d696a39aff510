// CBPlusTree: removal and rebalancing.
#include <cassert>

#include "storage/engine/tree/bplus_tree.h"
#include "storage/engine/base/operation_scope.h"

using platform::ComPtr;

LONG CBPlusTree::Remove(IKey* key) {
  if (!key) return 0;
  platform::AutoLock lock(m_cs);
  COperationScope operation;
  if (FAILED(Begin(key))) return 0;
  HRESULT hr = Descend(key, false);
  DWORD at = 0;
  if (FAILED(hr) || !m_path.back().node->Find(key, &at) || m_header.count == 0) {
    ReleasePath();
    return 0;
  }
  CBPlusTreeNode* leaf = m_path.back().node.Get();
  leaf->RemoveAt(at);
  hr = leaf->Flush();
  if (FAILED(hr)) {
    ReleasePath();
    return 0;
  }
  // The entry is gone from storage: the count follows it whatever rebalancing does.
  if (m_header.height > 1 && leaf->Count() < leaf->Capacity() / 2) hr = Rebalance(m_header.height - 1);
  HRESULT released = ReleasePath();
  --m_header.count;
  HRESULT saved = SaveHeader();
  return SUCCEEDED(hr) && SUCCEEDED(released) && SUCCEEDED(saved) ? 1 : 0;
}

// Refills the under-full node X of `level` from a sibling, or merges the two.
//
// The pair is (left, right) in key order: (X, R) with the right sibling, (L, X) with the
// left one. Merging appends the right node to the left one when they fit there; when
// they do not, a borrow evens the pair out; when the borrow cannot lift X (only possible
// when the left node is a smaller head node), the left node is put in front of the right
// one instead. No branch removes anything it cannot place.
HRESULT CBPlusTree::Rebalance(DWORD level) {
  assert(level >= 1);
  CBPlusTreeNode* node = m_path[level].node.Get();
  PathEntry& parentEntry = m_path[level - 1];
  CBPlusTreeNode* parent = parentEntry.node.Get();
  DWORD at = 0;
  if (!parent->Find(parentEntry.key.Get(), &at)) return E_FAIL;

  ComPtr<CBPlusTreeNode> leftSibling, rightSibling;
  HRESULT hr = S_OK;
  if (at > 0 && FAILED(hr = LoadNode(parent->ValueAt(at - 1), leftSibling.Put()))) return hr;
  if (at + 1 < parent->Count() && FAILED(hr = LoadNode(parent->ValueAt(at + 1), rightSibling.Put()))) return hr;
  if (!leftSibling && !rightSibling) return E_FAIL;
  bool useRight = rightSibling && (!leftSibling || rightSibling->Count() >= leftSibling->Count());
  CBPlusTreeNode* sibling = useRight ? rightSibling.Get() : leftSibling.Get();
  CBPlusTreeNode* left = useRight ? node : sibling;
  CBPlusTreeNode* right = useRight ? sibling : node;
  const DWORD leftAt = useRight ? at : at - 1;  // parent entry of the left node
  const DWORD total = left->Count() + right->Count();

  CBPlusTreeNode* survivor = nullptr;
  if (total <= left->Capacity()) {
    right->MoveEntries(0, right->Count(), left, left->Count());
    if (FAILED(hr = left->Flush())) return hr;
    right->Discard();
    if (FAILED(hr = FreeNode(right->Id()))) return hr;
    parent->RemoveAt(leftAt + 1);
    survivor = left;
  } else if (total / 2 > node->Count()) {
    // Borrow: X ends with half of the pair.
    const DWORD moved = total / 2 - node->Count();
    if (node->Count() + moved > node->Capacity()) return E_FAIL;
    if (useRight) {
      sibling->MoveEntries(0, moved, node, node->Count());
    } else {
      sibling->MoveEntries(sibling->Count() - moved, moved, node, 0);
    }
    if (FAILED(hr = node->Flush()) || FAILED(hr = sibling->Flush())) return hr;
    // Renew the separator of the node whose first key changed.
    CBPlusTreeNode* renewed = useRight ? sibling : node;
    auto first = ComPtr<IKey>::Attach(renewed->KeyAt(0));
    if (!first) return E_OUTOFMEMORY;
    parent->RemoveAt(useRight ? at + 1 : at);
    if (FAILED(hr = parent->InsertEntry(first.Get(), renewed->Id()))) return hr;
    if (!useRight) parentEntry.key = first;
    return S_OK;
  } else {
    if (total > right->Capacity()) return E_FAIL;
    left->MoveEntries(0, left->Count(), right, 0);
    if (FAILED(hr = right->Flush())) return hr;
    left->Discard();
    if (FAILED(hr = FreeNode(left->Id()))) return hr;
    // The left node's separator is still a lower bound of everything the right one holds.
    parent->SetValueAt(leftAt, right->Id());
    parent->RemoveAt(leftAt + 1);
    survivor = right;
  }

  if (level - 1 == 0) {
    if (parent->Count() == 1) return Shrink(survivor);
    return S_OK;  // the root is never rebalanced
  }
  if (parent->Count() < parent->Capacity() / 2) return Rebalance(level - 1);
  return S_OK;
}

// The root is left with one child: that child becomes the root.
HRESULT CBPlusTree::Shrink(CBPlusTreeNode* survivor) {
  assert(m_header.height >= 2);
  ComPtr<CBPlusTreeNode> oldRoot = m_path.front().node;
  assert(oldRoot->Count() == 1 && oldRoot->ValueAt(0) == survivor->Id());
  m_header.root = survivor->Id();
  --m_header.height;
  m_path.erase(m_path.begin());
  HRESULT hr = SaveHeader();
  if (FAILED(hr)) return hr;
  oldRoot->Discard();
  return FreeNode(oldRoot->Id());
}
