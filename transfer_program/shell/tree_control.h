// The main view's tree, as a model any thread may change: items named by integer handles
// (0 is "none", and as a parent the top level), each with a text, one image index (the
// selected image is always the same) and an expanded state. The contact list and the two
// device lists keep their items' handles in their own records.
//
// The view's widget mirrors the model: every change is told to the observer, in the order
// the changes were made, while the model's lock is held. The observer only posts (it never
// waits for the GUI thread and never calls back into the model), so a change made on a
// messaging or LAN thread never waits for the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using HTREEITEM = uintptr_t;

enum class TreePlace { First, Last };

// One change, as the mirror replays it.
struct TreeChange {
  enum Kind { Insert, SetText, SetImage, Expand, Delete, DeleteAll };
  Kind kind = Insert;
  HTREEITEM item = 0;
  HTREEITEM parent = 0;            // Insert
  TreePlace place = TreePlace::Last;  // Insert
  std::u16string text;             // Insert, SetText
  int32_t image = 0;               // Insert, SetImage
  bool expanded = false;           // Expand
};

class TreeControl {
 public:
  struct Item {
    HTREEITEM parent = 0;
    std::u16string text;
    int32_t image = 0;
    bool expanded = false;
  };

  TreeControl() = default;
  TreeControl(const TreeControl&) = delete;
  TreeControl& operator=(const TreeControl&) = delete;

  // Told of every change under the model's lock. A new observer is first told the tree as
  // it stands (each item an insert at the last place, parents first, then its expansion).
  // An empty function detaches: no call after SetObserver returns.
  void SetObserver(std::function<void(const TreeChange&)> observer);

  // A new item under `parent` (0: the top level) at its first or last place; 0 when the
  // parent is not an item. Handles are never reused.
  HTREEITEM InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent, TreePlace place);
  // False for a handle that names no item.
  bool SetItemText(HTREEITEM item, const std::u16string& text);
  bool SetItemImage(HTREEITEM item, int32_t image);
  bool Expand(HTREEITEM item, bool expand = true);
  // The item and everything below it.
  bool DeleteItem(HTREEITEM item);
  void DeleteAllItems();

  // Reading, for the view's commands and for tests.
  bool GetItem(HTREEITEM item, Item* out) const;
  std::vector<HTREEITEM> Children(HTREEITEM parent) const;
  size_t Count() const;
  // The item under `parent` with this text, first in order; 0 when none.
  HTREEITEM FindChild(HTREEITEM parent, const std::u16string& text) const;

 private:
  struct Node {
    Item item;
    std::vector<HTREEITEM> children;
  };
  void Tell(const TreeChange& change);
  void Erase(HTREEITEM item);  // under m_lock; the item and its subtree
  void Replay(const std::vector<HTREEITEM>& items);  // under m_lock

  mutable std::mutex m_lock;
  std::map<HTREEITEM, Node> m_nodes;
  std::vector<HTREEITEM> m_top;
  HTREEITEM m_next = 1;
  std::function<void(const TreeChange&)> m_observer;
};
