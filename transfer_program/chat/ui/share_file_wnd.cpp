/*
 * Shows a ShareListModel in a fixed-size dialog and hands every user action back to it. The
 * constructor registers the window as the model's view. The model then calls Opened, Changed,
 * ScrollToBottom and Closed, and each redraws from the model's items, total and paging state.
 * Check-box edits in the first column go to SetChecked. All four buttons call the model, including
 * OK and Cancel, whose overrides leave hiding to the model's Closed call.
 */
#include "transfer_program/chat/ui/share_file_wnd.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>

namespace {

// Background of the odd rows (1, 3, ...); even rows are white.
const QColor kOddRow(212, 242, 231);

QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// Dialog units of "MS Shell Dlg" 8 points: 1.5 pixels across, 1.625 down.
QRect Units(int x, int y, int width, int height) {
  return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

QPushButton* FlatButton(QWidget* parent, const QString& text, const QRect& where) {
  auto* button = new QPushButton(text, parent);  // owned by the dialog
  button->setGeometry(where);
  // Not auto-default, so Enter does not click whichever button has the focus.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CShareFileWnd::CShareFileWnd(ShareListModel& model, QWidget* parent) : QDialog(parent), m_model(model) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);  // no system menu
  setWindowTitle(QStringLiteral("文件记录列表"));
  // 316 x 172 units give 474 x 279 pixels, with the half pixel of 279.5 truncated.
  setFixedSize(Units(0, 0, 316, 172).size());
  BuildControls();
  m_model.SetView(this);
  // The view is registered before this check. A model that is already open is shown at once, and a
  // later opening reaches Opened.
  if (m_model.IsOpen()) Opened();
}

// Unregistered so the model never calls back into a destroyed window.
CShareFileWnd::~CShareFileWnd() { m_model.SetView(nullptr); }

void CShareFileWnd::BuildControls() {
  m_list = new QTableWidget(0, 4, this);
  m_list->setGeometry(Units(7, 4, 302, 141));
  m_list->setHorizontalHeaderLabels({QStringLiteral("文件序号"), QStringLiteral("文件名称"), QStringLiteral("大  小"),
                                     QStringLiteral("期  限(天)")});
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  m_list->verticalHeader()->hide();
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(true);
  const int width = m_list->width();
  // Integer shares of the table width: 453 pixels give 56, 226, 113 and 56.
  const int widths[] = {width / 8, width / 2, width / 4, width / 8};
  for (int column = 0; column < 4; ++column) m_list->setColumnWidth(column, widths[column]);
  // A page of the server fits the list's height; the name column gives way to the scroll
  // bar of appended pages, so the days stay in view.
  m_list->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  // The height left for rows inside the table's frame and under its header.
  const int rows = m_list->height() - 2 * m_list->frameWidth() - m_list->horizontalHeader()->sizeHint().height();
  // One server page fills that height exactly, but no row is made shorter than a line of the font.
  const int rowHeight = std::max(rows / int(ShareListModel::kPageSize), m_list->fontMetrics().height());
  m_list->verticalHeader()->setMinimumSectionSize(rowHeight);
  m_list->verticalHeader()->setDefaultSectionSize(rowHeight);
  connect(m_list, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Filling the table fires itemChanged too; m_filling keeps those programmatic changes from
    // being written back, and only column 0 holds a check box.
    if (!m_filling && item->column() == 0) m_model.SetChecked(size_t(item->row()), item->checkState() == Qt::Checked);
  });

  auto* again = FlatButton(this, QStringLiteral("重  新"), Units(13, 151, 44, 14));
  connect(again, &QPushButton::clicked, this, [this] { m_model.OnAgain(); });
  m_btnNext = FlatButton(this, QStringLiteral("下一页"), Units(70, 151, 44, 14));
  connect(m_btnNext, &QPushButton::clicked, this, [this] { m_model.OnNextPage(); });
  m_total = new QLabel(this);
  m_total->setGeometry(Units(121, 153, 73, 8));
  m_total->setAlignment(Qt::AlignCenter);
  auto* ok = FlatButton(this, QStringLiteral("确  定"), Units(201, 151, 44, 14));
  connect(ok, &QPushButton::clicked, this, &CShareFileWnd::accept);
  auto* cancel = FlatButton(this, QStringLiteral("取  消"), Units(259, 151, 44, 14));
  connect(cancel, &QPushButton::clicked, this, &CShareFileWnd::reject);
}

void CShareFileWnd::Opened() {
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // Centred on the whole primary screen; without a primary screen the position is left as it
    // was.
    move(area.left() + (area.width() - width()) / 2, area.top() + (area.height() - height()) / 2);
  }
  Changed();
  show();
}

// The window goes with its items; the model keeps what the next opening carries on from.
void CShareFileWnd::Closed() {
  // The rows are refilled from the model before hiding, so the table matches the model's items
  // when it is next shown.
  FillRows();
  hide();
}

void CShareFileWnd::Changed() {
  m_total->setText(Q(m_model.TotalText()));
  m_btnNext->setEnabled(m_model.NextEnabled());
  FillRows();
}

void CShareFileWnd::FillRows() {
  m_filling = true;
  const auto& items = m_model.Items();
  // Every cell is replaced on each call; setRowCount drops surplus rows, and setItem deletes the
  // item it replaces.
  m_list->setRowCount(int(items.size()));
  for (int row = 0; row < int(items.size()); ++row) {
    const SharedFileItem& item = items[size_t(row)];
    const QString texts[] = {Q(item.serial), Q(item.name), Q(item.size), Q(item.days)};
    for (int column = 0; column < 4; ++column) {
      auto* cell = new QTableWidgetItem(texts[column]);  // owned by the table
      cell->setForeground(Qt::black);
      // row % 2 is 1 on odd rows, which take the green.
      cell->setBackground(row % 2 ? kOddRow : QColor(Qt::white));
      if (column == 0) {
        cell->setFlags(cell->flags() | Qt::ItemIsUserCheckable);
        // The check state comes from the model; user toggles return to it through the itemChanged
        // handler.
        cell->setCheckState(item.checked ? Qt::Checked : Qt::Unchecked);
      }
      m_list->setItem(row, column, cell);
    }
  }
  m_filling = false;
}

// Keeps the last rows in view, for example after the model appends a page.
void CShareFileWnd::ScrollToBottom() { m_list->scrollToBottom(); }

QString CShareFileWnd::TotalText() const { return m_total->text(); }
bool CShareFileWnd::NextEnabled() const { return m_btnNext->isEnabled(); }

// Neither override calls the QDialog version, so the dialog stays open until the model calls
// Closed.
void CShareFileWnd::accept() { m_model.OnOk(); }
void CShareFileWnd::reject() { m_model.OnCancel(); }
