/*
 * The recipient dialog in Qt: the constructor builds a three-column table with two buttons,
 * OnInitDialog centres the dialog and fills one table row per RecipientList row, and OK copies
 * each row's check box back into the RecipientList before accepting. Cancel leaves the ticks
 * untouched. Each run starts with every box clear, whatever the list already holds.
 * ImUserListDialogRunner shows it modally and reports whether the user confirmed.
 */
#include "transfer_program/messaging/ui/im_user_list_dlg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Copies the UTF-16 code units as they are, with no conversion.
QString Q(const std::u16string& text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

}  // namespace

CImUserListDlg::CImUserListDlg(RecipientList& rows, QWidget* parent) : QDialog(parent), m_rows(rows) {
  setWindowTitle(QStringLiteral("联系人列表"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  resize(380, 320);

  m_list = new QTableWidget(this);
  // The object names carry the ids kListId, kOkId and kCancelId.
  m_list->setObjectName(QStringLiteral("list1112"));
  m_ok = new QPushButton(QStringLiteral("确  定"), this);
  m_ok->setObjectName(QStringLiteral("button1114"));
  m_ok->setFlat(true);
  m_cancel = new QPushButton(QStringLiteral("取  消"), this);
  m_cancel->setObjectName(QStringLiteral("button1028"));
  m_cancel->setFlat(true);
  // Neither button becomes the default when focused, so Enter does not press it.
  m_ok->setAutoDefault(false);
  m_cancel->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_ok);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addLayout(buttons);

  connect(m_ok, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
  connect(m_cancel, &QPushButton::clicked, this, [this] { OnBnClickedCancel(); });
  // Runs last, since it fills m_list and needs the dialog's size.
  OnInitDialog();
}

void CImUserListDlg::OnInitDialog() {
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Centred on the primary screen: on a 1920-wide screen at x 0 the 380-wide dialog lands at x
    // 770.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
  m_list->setColumnCount(3);
  m_list->setHorizontalHeaderLabels({QStringLiteral("账号"), QStringLiteral("ID"), QStringLiteral("组")});
  m_list->verticalHeader()->setVisible(false);
  m_list->setShowGrid(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A third of the list's width each.
  m_list->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  FillList();
}

void CImUserListDlg::FillList() {
  const auto& rows = m_rows.Rows();
  // Table row i is RecipientList row i, which OnBnClickedOk relies on when it writes the ticks
  // back.
  m_list->setRowCount(int(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    const int row = int(i);
    // Plain-text cells: a name is never read as markup.
    auto* name = new QTableWidgetItem(Q(rows[i].nickname));
    // Only the name cell is checkable; the ID and group cells are plain text.
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    name->setCheckState(Qt::Unchecked);
    m_list->setItem(row, 0, name);
    m_list->setItem(row, 1, new QTableWidgetItem(Q(rows[i].friendId)));
    m_list->setItem(row, 2, new QTableWidgetItem(Q(rows[i].groupName)));
    // Rows 1, 3, 5 and so on get OddRowColor, and even rows are white.
    const QColor background = row % 2 ? OddRowColor() : QColor(Qt::white);
    for (int column = 0; column < 3; ++column) {
      QTableWidgetItem* cell = m_list->item(row, column);
      cell->setBackground(background);
      cell->setForeground(QColor(Qt::black));
    }
  }
}

void CImUserListDlg::OnBnClickedOk() {
  for (int row = 0; row < m_list->rowCount(); ++row) {
    // Every row has a column 0 item, because FillList set one for each row.
    m_rows.SetChecked(size_t(row), m_list->item(row, 0)->checkState() == Qt::Checked);
  }
  accept();
}

void CImUserListDlg::OnBnClickedCancel() { reject(); }

bool ImUserListDialogRunner::Run(RecipientList& rows) {
  CImUserListDlg dialog(rows, m_parent);
  // True only when OK was clicked; Cancel or closing the dialog gives false.
  return dialog.exec() == QDialog::Accepted;
}
