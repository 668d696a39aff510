/*
 * Adapts the kit's tree pane to the ITreeSink that a view bar drives. The bar, made by
 * CreateViewBar for the pane type, inserts, renames, selects and deletes items through this sink.
 * The pane's selection signal and label-edit hook are routed back into the bar. Item handles are
 * the QTreeWidgetItem pointers themselves, cast both ways, and each item keeps the bar's info
 * pointer as its data.
 */
#include "main_program/frame/ui/nav_tree.h"

#include <QStyle>

#include "main_program/frame/frame_tables.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"

namespace {

// The trees' images by index: the theme's, or the style's own icons where it has none.
std::vector<QIcon> TreeImages(DWORD type, QStyle* style) {
  using S = QStyle;
  std::vector<S::StandardPixmap> ids;
  UINT strip = platform::ui::kStripContactTree;
  switch (type) {
    case PANE_TYPE_SMS:  // all, outbox, inbox, conversations, bin, favourites, folder
      strip = platform::ui::kStripSms;
      ids = {S::SP_FileDialogDetailedView, S::SP_ArrowUp, S::SP_ArrowDown, S::SP_FileDialogListView,
             S::SP_TrashIcon, S::SP_DirHomeIcon, S::SP_DirIcon};
      break;
    case PANE_TYPE_CALL_LOG:  // all, outgoing, received, missed, conversations, bin, favourites, folder
      strip = platform::ui::kStripCallLog;
      ids = {S::SP_FileDialogDetailedView, S::SP_ArrowUp, S::SP_ArrowDown, S::SP_MessageBoxWarning,
             S::SP_FileDialogListView, S::SP_TrashIcon, S::SP_DirHomeIcon, S::SP_DirIcon};
      break;
    // Any type other than SMS and call log keeps the contact strip and gets these six icons.
    default:  // list, by company, by location, by mail, book, bin
      ids = {S::SP_FileDialogDetailedView, S::SP_DirIcon, S::SP_DriveNetIcon, S::SP_FileDialogInfoView,
             S::SP_FileDialogContentsView, S::SP_TrashIcon};
      break;
  }
  std::vector<QIcon> icons;
  for (S::StandardPixmap id : ids) icons.push_back(style->standardIcon(id));
  return platform::ui::ThemedStrip(platform::ui::Program::Orbeam, strip, std::move(icons));
}

}  // namespace

CNavTree::CNavTree(DWORD type, IViewBarHost& host, QWidget* parent)
    : m_pane(platform::ui::Child<platform::ui::TreePane>(parent)), m_bar(CreateViewBar(type, *this, host)) {
  // The numeric type goes into the object name, e.g. tree_2 for type 2, so each type's pane gets a
  // distinct name.
  m_pane->setObjectName(QStringLiteral("tree_%1").arg(type));
  m_pane->SetImages(TreeImages(type, m_pane->style()));
  // The connection's context is the pane, not this tree, so Qt would keep it after the tree is
  // gone; the destructor cuts it.
  QObject::connect(m_pane, &platform::ui::TreePane::selectionChanged, m_pane, [this] { m_bar->OnSelChanged(); });
  m_pane->SetEndEditHook([this](QTreeWidgetItem* item, const QString& text) {
    const std::u16string label = text.toStdU16String();
    return m_bar->OnEndLabelEdit(HandleOf(item), &label);
  });
}

CNavTree::~CNavTree() {
  // The pane belongs to its parent and may outlive the bar.
  QObject::disconnect(m_pane, &platform::ui::TreePane::selectionChanged, m_pane, nullptr);
  // Both the connection and the hook capture this, so both are removed before the bar is
  // destroyed.
  m_pane->SetEndEditHook({});
}

void CNavTree::AddMenuItems(const QPoint& global, std::vector<platform::ui::MenuItem>* items) {
  // The global point is mapped into the viewport, where itemAt looks. A hit becomes current, so a
  // command that acts on the selected item, such as deleting a favourite folder, acts on the
  // clicked one. Without a hit, the bar gets a null handle.
  QTreeWidgetItem* hit = m_pane->itemAt(m_pane->viewport()->mapFromGlobal(global));
  if (hit) m_pane->setCurrentItem(hit);
  std::vector<TreeMenuItem> entries;
  m_bar->AddContextMenuItems(&entries, HandleOf(hit));
  for (TreeMenuItem& entry : entries) items->push_back({entry.id, std::move(entry.text), {}});
}

HTREEITEM CNavTree::InsertItem(HTREEITEM parent, const std::u16string& text, int image, _tagITEM_INFO* info) {
  return HandleOf(m_pane->InsertItem(ItemOf(parent), QString::fromStdU16String(text), image, quintptr(info)));
}

void CNavTree::DeleteAllItems() { m_pane->clear(); }

void CNavTree::DeleteItem(HTREEITEM item) {
  QTreeWidgetItem* node = ItemOf(item);
  if (!node) return;
  QTreeWidgetItem* parent = node->parent();
  // Taking the item out of its parent or the top level releases it from the pane, and the
  // unique_ptr then deletes it, with its children, on return.
  const std::unique_ptr<QTreeWidgetItem> taken(parent ? parent->takeChild(parent->indexOfChild(node))
                                                      : m_pane->takeTopLevelItem(m_pane->indexOfTopLevelItem(node)));
}

void CNavTree::SetItemText(HTREEITEM item, const std::u16string& text) {
  if (QTreeWidgetItem* node = ItemOf(item)) node->setText(0, QString::fromStdU16String(text));
}

void CNavTree::Expand(HTREEITEM item) {
  if (QTreeWidgetItem* node = ItemOf(item)) node->setExpanded(true);
}

void CNavTree::SelectItem(HTREEITEM item) {
  // Changing the current item only when it differs lets both OnSelectionChanged versions pass the
  // item that is already selected without touching the pane again.
  if (ItemOf(item) != m_pane->currentItem()) m_pane->setCurrentItem(ItemOf(item));
}

HTREEITEM CNavTree::SelectedItem() { return HandleOf(m_pane->currentItem()); }

void CNavTree::SetRedraw(bool on) {
  m_pane->setUpdatesEnabled(on);
  // One viewport repaint, when updates come back on, shows every change made while they were off,
  // as during Rebuild.
  if (on) m_pane->viewport()->update();
}
