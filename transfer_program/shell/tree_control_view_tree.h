// The main view's tree as the view controller uses it, over the shared tree model.
#pragma once

#include "transfer_program/shell/main_view_controller.h"
#include "transfer_program/shell/tree_control.h"

// Adapts IViewTree to the shared model by forwarding each call, so the observer is told of these
// changes exactly as for direct model calls. The model must outlive this object.
class TreeControlViewTree final : public IViewTree {
 public:
  explicit TreeControlViewTree(TreeControl& model) : m_model(model) {}

  // Always appends at the last place.
  HTREEITEM InsertItem(const std::u16string& text, int32_t image, HTREEITEM parent) override {
    return m_model.InsertItem(text, image, parent, TreePlace::Last);
  }
  bool SetItemText(HTREEITEM item, const std::u16string& text) override { return m_model.SetItemText(item, text); }
  bool SetItemImage(HTREEITEM item, int32_t image) override { return m_model.SetItemImage(item, image); }
  bool Expand(HTREEITEM item) override { return m_model.Expand(item, true); }
  bool DeleteItem(HTREEITEM item) override { return m_model.DeleteItem(item); }
  void DeleteAllItems() override { m_model.DeleteAllItems(); }
  // An unknown handle gives 0, the same value a top-level item's parent has.
  HTREEITEM GetParent(HTREEITEM item) const override {
    TreeControl::Item found;
    return m_model.GetItem(item, &found) ? found.parent : 0;
  }
  // An unknown handle gives an empty text.
  std::u16string GetItemText(HTREEITEM item) const override {
    TreeControl::Item found;
    return m_model.GetItem(item, &found) ? found.text : std::u16string();
  }

 private:
  TreeControl& m_model;
};
