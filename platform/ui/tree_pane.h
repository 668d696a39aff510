// TreePane: a tree control of a navigation pane. Each item carries a value of its owner in
// a data role and an image of the pane's strip; a right click selects the item under the
// pointer before the pane menu comes; a label edit ends through a hook that may refuse the
// new text, and then the old label stays.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <functional>
#include <vector>

namespace platform::ui {

class TreePane final : public QTreeWidget {
  Q_OBJECT

 public:
  static constexpr int kItemDataRole = Qt::UserRole;
  // The item and the new text; true keeps the text.
  using EndEditHook = std::function<bool(QTreeWidgetItem* item, const QString& text)>;

  explicit TreePane(QWidget* parent = nullptr);

  // Images by index, e.g. cut from a masked strip (ImageStrip).
  void SetImages(std::vector<QIcon> images) { m_images = std::move(images); }
  // Appends an item at the end of `parent` (null: the top).
  QTreeWidgetItem* InsertItem(QTreeWidgetItem* parent, const QString& text, int image, quintptr data);
  static quintptr ItemData(const QTreeWidgetItem* item);
  void SetEndEditHook(EndEditHook hook) { m_endEdit = std::move(hook); }
  bool EndEdit(QTreeWidgetItem* item, const QString& text) { return m_endEdit && m_endEdit(item, text); }

 signals:
  // The current item changed, by the user or the program.
  void selectionChanged();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::vector<QIcon> m_images;
  EndEditHook m_endEdit;
};

}  // namespace platform::ui
