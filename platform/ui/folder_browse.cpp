#include "platform/ui/folder_browse.h"

#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QToolButton>

#include "platform/ui/child.h"
#include "platform/ui/prompt.h"

namespace platform::ui {

FolderTree::FolderTree(const std::u16string& root, QWidget* parent)
    : QTreeView(parent), m_model(Child<QFileSystemModel>(static_cast<QObject*>(this))) {
  const QString top = root.empty() ? QStringLiteral("/") : QString::fromStdU16String(root);
  m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  m_model->setReadOnly(true);
  m_model->setRootPath(top);
  setModel(m_model);
  for (int column = 1; column < m_model->columnCount(); ++column) hideColumn(column);
  header()->hide();
  setRootIndex(m_model->index(top));
  setSelectionMode(QAbstractItemView::SingleSelection);
}

std::optional<std::u16string> FolderTree::SelectedPath() const {
  const QModelIndex index = currentIndex();
  if (!index.isValid() || !selectionModel()->isSelected(index)) return std::nullopt;
  return m_model->filePath(index).toStdU16String();
}

bool FolderTree::SelectPath(const std::u16string& path) {
  const QModelIndex index = m_model->index(QString::fromStdU16String(path));
  if (!index.isValid()) return false;
  setCurrentIndex(index);
  return true;
}

BrowseEdit::BrowseEdit(IPrompt& prompt, const std::u16string& pickerTitle, QWidget* parent)
    : QWidget(parent),
      m_prompt(prompt),
      m_title(pickerTitle),
      m_edit(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_button(Child<QToolButton>(static_cast<QWidget*>(this))) {
  m_button->setText(QStringLiteral("..."));
  auto* layout = Child<QHBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_edit, 1);
  layout->addWidget(m_button);
  connect(m_button, &QToolButton::clicked, this, &BrowseEdit::Browse);
  connect(m_edit, &QLineEdit::textChanged, this, &BrowseEdit::textChanged);
}

void BrowseEdit::Browse() {
  const std::optional<std::u16string> folder = m_prompt.PickFolder(this, m_title, Text());
  if (folder) SetText(*folder);
}

}  // namespace platform::ui
