/*
 * Implements the tree model. m_nodes maps each handle to its item and its ordered child handles,
 * and m_top holds the top-level order. Every public method takes m_lock. Each change is applied to
 * the model first and then told to the observer while the lock is still held, so the observer sees
 * the changes in the order they were made. Erase and Replay rely on the caller already holding the
 * lock.
 */
#include "transfer_program/shell/tree_control.h"

#include <algorithm>
#include <utility>

// Swapping the observer and replaying happen under one hold of the lock, so no change can fall
// between the replayed snapshot and the live updates. An empty function makes Replay return at
// once.
void TreeControl::SetObserver(std::function<void(const TreeChange&)> observer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_observer = std::move(observer);
  Replay(m_top);
}

// Walks depth-first. For each item it tells the insert, then the item's whole subtree, then the
// item's expansion, so an Expand always comes after that item's children exist. The inserts keep
// the default Last place, so telling siblings in order rebuilds their order.
void TreeControl::Replay(const std::vector<HTREEITEM>& items) {
  if (!m_observer) return;
  for (const HTREEITEM item : items) {
    const Node& node = m_nodes.at(item);
    TreeChange insert;
    insert.kind = TreeChange::Insert;
    insert.item = item;
    insert.parent = node.item.parent;
    insert.text = node.item.text;
    insert.image = node.item.image;
    Tell(insert);
    Replay(node.children);
    if (node.item.expanded) {
      TreeChange expand;
      expand.kind = TreeChange::Expand;
      expand.item = item;
      expand.expanded = true;
      Tell(expand);
    }
  }
}

void TreeControl::Tell(const TreeChange& change) {
  if (m_observer) m_observer(change);
}

HTREEITEM TreeControl::InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent,
                                  TreePlace place) {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<HTREEITEM>* siblings = &m_top;
  // A nonzero parent that names no item gives 0 and tells nothing.
  if (parent != 0) {
    auto it = m_nodes.find(parent);
    if (it == m_nodes.end()) return 0;
    siblings = &it->second.children;
  }
  // m_next only grows, and DeleteAllItems leaves it alone, so handles are never reused; the first
  // item gets 1.
  const HTREEITEM item = m_next++;
  if (place == TreePlace::First) {
    // Inserting A and then B, both at First, leaves the siblings in the order B, A.
    siblings->insert(siblings->begin(), item);
  } else {
    siblings->push_back(item);
  }
  Node& node = m_nodes[item];
  node.item.parent = parent;
  node.item.text = text;
  node.item.image = image;
  TreeChange change;
  change.kind = TreeChange::Insert;
  change.item = item;
  change.parent = parent;
  change.place = place;
  change.text = text;
  change.image = image;
  Tell(change);
  return item;
}

bool TreeControl::SetItemText(HTREEITEM item, const std::u16string& text) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return false;
  it->second.item.text = text;
  TreeChange change;
  change.kind = TreeChange::SetText;
  change.item = item;
  change.text = text;
  Tell(change);
  return true;
}

bool TreeControl::SetItemImage(HTREEITEM item, int32_t image) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return false;
  it->second.item.image = image;
  TreeChange change;
  change.kind = TreeChange::SetImage;
  change.item = item;
  change.image = image;
  Tell(change);
  return true;
}

bool TreeControl::Expand(HTREEITEM item, bool expand) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return false;
  it->second.item.expanded = expand;
  TreeChange change;
  change.kind = TreeChange::Expand;
  change.item = item;
  change.expanded = expand;
  Tell(change);
  return true;
}

void TreeControl::Erase(HTREEITEM item) {
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return;
  // The children are moved out before the node is erased, because erasing the node also destroys
  // its child list. Each child's subtree is then erased in turn.
  const std::vector<HTREEITEM> children = std::move(it->second.children);
  m_nodes.erase(it);
  for (const HTREEITEM child : children) Erase(child);
}

// Unlinks the item from its parent's child list or from m_top before erasing the subtree. A single
// Delete change is told for the whole subtree.
bool TreeControl::DeleteItem(HTREEITEM item) {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return false;
  const HTREEITEM parent = it->second.item.parent;
  std::vector<HTREEITEM>& siblings = parent == 0 ? m_top : m_nodes[parent].children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
  Erase(item);
  TreeChange change;
  change.kind = TreeChange::Delete;
  change.item = item;
  Tell(change);
  return true;
}

// m_next is left as it is, so handles given out later do not repeat earlier ones.
void TreeControl::DeleteAllItems() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_nodes.clear();
  m_top.clear();
  TreeChange change;
  change.kind = TreeChange::DeleteAll;
  Tell(change);
}

// out may be null, in which case the call only tests whether the item exists.
bool TreeControl::GetItem(HTREEITEM item, Item* out) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_nodes.find(item);
  if (it == m_nodes.end()) return false;
  if (out) *out = it->second.item;
  return true;
}

std::vector<HTREEITEM> TreeControl::Children(HTREEITEM parent) const {
  std::lock_guard<std::mutex> guard(m_lock);
  // Returns a copy of the list. An unknown parent gives an empty list, the same as a leaf item.
  if (parent == 0) return m_top;
  auto it = m_nodes.find(parent);
  return it == m_nodes.end() ? std::vector<HTREEITEM>() : it->second.children;
}

size_t TreeControl::Count() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_nodes.size();
}

// Searches the siblings in order and returns the first exact match. An unknown parent gives 0, the
// same result as finding no match.
HTREEITEM TreeControl::FindChild(HTREEITEM parent, const std::u16string& text) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const std::vector<HTREEITEM>* siblings = &m_top;
  if (parent != 0) {
    auto it = m_nodes.find(parent);
    if (it == m_nodes.end()) return 0;
    siblings = &it->second.children;
  }
  for (const HTREEITEM item : *siblings) {
    if (m_nodes.at(item).item.text == text) return item;
  }
  return 0;
}
