// A navigation tree of the main frame: the kit's tree pane as the sink of its CViewBar.
#pragma once

#include <memory>

#include "main_program/frame/view_bar.h"
#include "platform/ui/resources.h"
#include "platform/ui/tree_pane.h"

class CNavTree final : public ITreeSink {
 public:
  // The pane belongs to `parent`; `host` outlives the tree.
  CNavTree(DWORD type, IViewBarHost& host, QWidget* parent);
  ~CNavTree() override;

  platform::ui::TreePane* Pane() const { return m_pane; }
  CViewBar& Bar() { return *m_bar; }
  // The pane menu: the tree's entries for the item under a global point.
  void AddMenuItems(const QPoint& global, std::vector<platform::ui::MenuItem>* items);

  HTREEITEM InsertItem(HTREEITEM parent, const std::u16string& text, int image, _tagITEM_INFO* info) override;
  void DeleteAllItems() override;
  void DeleteItem(HTREEITEM item) override;
  void SetItemText(HTREEITEM item, const std::u16string& text) override;
  void Expand(HTREEITEM item) override;
  void SelectItem(HTREEITEM item) override;
  HTREEITEM SelectedItem() override;
  void SetRedraw(bool on) override;

 private:
  static QTreeWidgetItem* ItemOf(HTREEITEM item) { return reinterpret_cast<QTreeWidgetItem*>(item); }
  static HTREEITEM HandleOf(QTreeWidgetItem* item) { return reinterpret_cast<HTREEITEM>(item); }

  platform::ui::TreePane* m_pane;
  std::unique_ptr<CViewBar> m_bar;
};
