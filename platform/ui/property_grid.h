// A read-only property grid: groups of name/value rows, each row with an optional image in
// front of its name. Values can be selected and copied (Ctrl+C), never changed.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <string>
#include <vector>

namespace platform::ui {

class IClipboard;

// A group of rows as ReplaceGroups takes them.
struct PropertyRow {
  std::u16string name;
  std::u16string value;
  int image = -1;
};
struct PropertyGroup {
  std::u16string caption;
  std::vector<PropertyRow> rows;
};

class PropertyGrid final : public QTreeWidget {
  Q_OBJECT

 public:
  // The object is named "ctl_<controlId>" when the id is not negative.
  explicit PropertyGrid(QWidget* parent = nullptr, int controlId = -1);

  void SetImages(std::vector<QIcon> images);
  // Where Ctrl+C puts the current row's value; none disables copying.
  void SetClipboard(IClipboard* clipboard) { m_clipboard = clipboard; }

  // A group heading at the top level, expanded. Headings take the window colour of the look,
  // also of one chosen after they were made.
  QTreeWidgetItem* AddGroup(const std::u16string& name);
  // A property row in a group (or at the top level when group is null).
  QTreeWidgetItem* AddProperty(QTreeWidgetItem* group, const std::u16string& name, const std::u16string& value,
                               int image = -1);
  void RemoveAll() { clear(); }
  // Every row replaced by `groups`, shown collapsed. The items are made apart from the tree
  // and inserted in one step: a grid of many thousand rows is filled in a fraction of a
  // second, where adding them one by one relays the tree out for each.
  void ReplaceGroups(const std::vector<PropertyGroup>& groups);

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ScheduleFit();
  void FitNameColumn();
  void ColourGroups();
  QTreeWidgetItem* MakeGroup(const std::u16string& name) const;
  QTreeWidgetItem* MakeProperty(const std::u16string& name, const std::u16string& value, int image) const;

  bool m_fitPending = false;
  std::vector<QIcon> m_images;
  IClipboard* m_clipboard = nullptr;
};

}  // namespace platform::ui
