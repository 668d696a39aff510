// A read-only property grid: groups of name/value rows, each row with an optional image in
// front of its name. Values can be selected and copied (Ctrl+C), never changed.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <string>
#include <vector>

namespace platform::ui {

class IClipboard;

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

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void ScheduleFit();
  void FitNameColumn();
  void ColourGroups();

  bool m_fitPending = false;
  std::vector<QIcon> m_images;
  IClipboard* m_clipboard = nullptr;
};

}  // namespace platform::ui
