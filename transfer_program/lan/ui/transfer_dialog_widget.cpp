/*
 * Implements the common transfer window: building its controls in dialog units, widening them for
 * wider fonts, and the ITransferDialogWindow calls through which a controller sets texts, rows,
 * ticks and the bar. The constructor registers a bus target whose handler unpacks each LanProgress
 * post and passes it to the send or receive virtual. The BusProgressSink made for that target is
 * what the transfers post through. Text controls are kept by id in a map, so calls on an id never
 * created do nothing or return empty. The bar stores positions times 100, so progress within one
 * file shows.
 */
#include "transfer_program/lan/ui/transfer_dialog_widget.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/elided_label.h"
#include "platform/ui/text_fit.h"

namespace {

QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// The bar counts hundredths of a position, so that it moves within a file too.
constexpr int kBarSteps = 100;

// For example, position 3 with fraction 0.42 gives 342 steps. Negative values give 0, and anything
// past the int range stops at its maximum instead of overflowing.
int BarSteps(double positions) {
  return static_cast<int>(std::clamp(positions * kBarSteps, 0.0, double(std::numeric_limits<int>::max())));
}

}  // namespace

CTransferDialogWidget::CTransferDialogWidget(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt,
                                             platform::desktop::ILaunch& launch, std::function<void()> onEnd)
    : QDialog(nullptr), m_bus(bus), m_prompt(prompt), m_launch(launch), m_onEnd(std::move(onEnd)) {
  // The window has minimize and close buttons but no maximize, and its size is fixed.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(Units(0, 0, 335, 170).size());
  // Any message id other than the two progress ids returns 0.
  m_target = m_bus.Register([this](platform::ui::Message& message) -> LRESULT {
    const LanProgress progress = LanProgress::Unpack(message.wParam, message.lParam);
    switch (message.msg) {
      case LanProgress::kSendId:
        return OnSendProgress(progress);
      case LanProgress::kReceiveId:
        return OnReceiveProgress(progress);
      default:
        return 0;
    }
  });
  // The sink is made after Register, so it carries the real target instead of 0.
  m_sink = std::make_shared<BusProgressSink>(m_bus, m_target);
}

CTransferDialogWidget::~CTransferDialogWidget() { m_bus.Unregister(m_target); }

QRect CTransferDialogWidget::Units(int x, int y, int width, int height) {
  // Integer division rounds down. For example, (297, 152, 37, 16) becomes x 445, y 247, width 55
  // and height 26 pixels.
  return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

QLabel* CTransferDialogWidget::AddLabel(const QString& text, Qt::Alignment alignment, bool sunken, const QRect& where) {
  auto* label = new QLabel(text, this);  // owned by the dialog
  // Plain text, so markup in a peer's file name shows as typed.
  label->setTextFormat(Qt::PlainText);
  if (sunken) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setAlignment(alignment | Qt::AlignVCenter);
  label->setGeometry(where);
  return label;
}

QLabel* CTransferDialogWidget::AddText(int id, const QString& text, Qt::Alignment alignment, bool sunken,
                                       const QRect& where) {
  QLabel* label = AddLabel(text, alignment, sunken, where);
  // Adding a second control with the same id replaces the first in the map.
  m_texts[id] = label;
  return label;
}

QLabel* CTransferDialogWidget::AddPathText(int id, const QRect& where) {
  auto* label = new platform::ui::ElidedLabel(this);  // owned by the dialog
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setGeometry(where);
  m_texts[id] = label;
  return label;
}

void CTransferDialogWidget::AddList(const QRect& where) {
  m_list = new QTableWidget(this);  // owned by the dialog
  m_list->setGeometry(where);
  m_list->setColumnCount(4);
  m_list->setHorizontalHeaderLabels(
      {QStringLiteral("序号"), QStringLiteral("文件名"), QStringLiteral("大小"), QStringLiteral("状态")});
  m_list->verticalHeader()->hide();
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setShowGrid(true);
  m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  SizeColumns();
}

void CTransferDialogWidget::SizeColumns() {
  // For example, with 497 pixels inside the frame, w is 99 and the columns get 66, 264, 99 and 66.
  // Rounding leaves a few pixels unused.
  const int w = (m_list->width() - 2 * m_list->frameWidth()) / 5;
  const int widths[] = {w * 2 / 3, w * 8 / 3, w, w * 2 / 3};
  for (int c = 0; c < 4; ++c) m_list->setColumnWidth(c, widths[c]);
}

void CTransferDialogWidget::AddProgress(const QRect& where) {
  m_progress = new QProgressBar(this);  // owned by the dialog
  m_progress->setGeometry(where);
  m_progress->setTextVisible(false);
  // A 0..0 range makes Qt show a busy bar until the controller sets a real range.
  m_progress->setRange(0, 0);
  m_progress->setValue(0);
}

void CTransferDialogWidget::GrowToFit(const std::vector<FittedText>& texts) {
  double scale = 1.0;
  for (const FittedText& fitted : texts) {
    // One average character is added to the text's width as the margin.
    const int needed = platform::ui::LabelWidthFor(*fitted.control, fitted.text) +
                       fitted.control->fontMetrics().averageCharWidth();
    // max(1, ...) keeps a zero-width control from dividing by zero.
    scale = std::max(scale, double(needed) / std::max(1, fitted.control->width()));
  }
  // When every text already fits, nothing moves.
  if (scale <= 1.0) return;
  // Left edges round down and right edges up, so every control is at least `scale` times
  // as wide as it was and controls apart stay apart.
  auto across = [scale](int x, bool up) { return int(up ? std::ceil(x * scale) : std::floor(x * scale)); };
  // Only direct children are moved, and each is moved once. Tops and heights stay as they are.
  for (QWidget* control : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    const QRect at = control->geometry();
    const int left = across(at.left(), false);
    control->setGeometry(left, at.top(), across(at.left() + at.width(), true) - left, at.height());
  }
  // Only the width grows; the height stays.
  setFixedSize(across(width(), true), height());
  // The list has just widened, so its columns are split again.
  if (m_list) SizeColumns();
}

void CTransferDialogWidget::SetCaption(const std::u16string& text) { setWindowTitle(Q(text)); }

void CTransferDialogWidget::SetControlText(int id, const std::u16string& text) {
  auto it = m_texts.find(id);
  if (it != m_texts.end()) it->second->setText(Q(text));
}

// For example, 5 files give a range of 500 steps.
void CTransferDialogWidget::SetProgressRange(int maximum) { m_progress->setRange(0, BarSteps(maximum)); }

void CTransferDialogWidget::SetProgressPosition(int position) { m_progress->setValue(BarSteps(position)); }

void CTransferDialogWidget::SetProgressBetween(int position, double fraction) {
  // The fraction is clamped, so the bar never passes the next whole position.
  m_progress->setValue(BarSteps(position + std::clamp(fraction, 0.0, 1.0)));
}

void CTransferDialogWidget::AppendRow(const std::u16string& number, const std::u16string& name,
                                      const std::u16string& size) {
  const int row = m_list->rowCount();
  m_list->insertRow(row);
  auto* first = new QTableWidgetItem(Q(number));  // owned by the list
  // Each row gets an unchecked check box in its number cell, which TickRow and UntickRow then set.
  first->setFlags(first->flags() | Qt::ItemIsUserCheckable);
  first->setCheckState(Qt::Unchecked);
  m_list->setItem(row, 0, first);
  m_list->setItem(row, 1, new QTableWidgetItem(Q(name)));
  m_list->setItem(row, 2, new QTableWidgetItem(Q(size)));
  // An empty status cell is created up front for each row.
  m_list->setItem(row, 3, new QTableWidgetItem());
}

void CTransferDialogWidget::SetCell(int row, int column, const std::u16string& text) {
  // A row or column outside the list is ignored without error.
  if (row < 0 || row >= m_list->rowCount() || column < 0 || column >= m_list->columnCount()) return;
  QTableWidgetItem* item = m_list->item(row, column);
  if (!item) {
    item = new QTableWidgetItem();  // owned by the list
    m_list->setItem(row, column, item);
  }
  item->setText(Q(text));
  item->setToolTip(Q(text));  // whole on hover where the column cuts it
}

void CTransferDialogWidget::TickRow(int row) {
  if (row < 0 || row >= m_list->rowCount()) return;
  if (QTableWidgetItem* item = m_list->item(row, 0)) item->setCheckState(Qt::Checked);
}

void CTransferDialogWidget::UntickRow(int row) {
  if (row < 0 || row >= m_list->rowCount()) return;
  if (QTableWidgetItem* item = m_list->item(row, 0)) item->setCheckState(Qt::Unchecked);
}

void CTransferDialogWidget::ScrollToRow(int row) {
  if (row < 0 || row >= m_list->rowCount()) return;
  m_list->scrollToItem(m_list->item(row, 0));
}

int CTransferDialogWidget::MessageBox(const std::u16string& text, const std::u16string& caption, UINT type) {
  return m_prompt.MessageBox(this, text, caption, type);
}

void CTransferDialogWidget::OpenFolder(const std::u16string& folder) { m_launch.OpenFolder(folder); }

void CTransferDialogWidget::End() {
  // m_onEnd is cleared before it is called, so a second End, even one made from inside the
  // callback, does nothing.
  if (m_onEnd) std::exchange(m_onEnd, nullptr)();
}

QString CTransferDialogWidget::ControlText(int id) const {
  auto it = m_texts.find(id);
  return it == m_texts.end() ? QString() : it->second->text();
}

QLabel* CTransferDialogWidget::TextControl(int id) const {
  auto it = m_texts.find(id);
  return it == m_texts.end() ? nullptr : it->second;
}

QString CTransferDialogWidget::CellText(int row, int column) const {
  const QTableWidgetItem* item = m_list->item(row, column);
  return item ? item->text() : QString();
}

bool CTransferDialogWidget::IsRowTicked(int row) const {
  const QTableWidgetItem* item = m_list->item(row, 0);
  return item && item->checkState() == Qt::Checked;
}

int CTransferDialogWidget::RowCount() const { return m_list->rowCount(); }
// Dividing by the step count drops any fraction. For example, 342 steps read as position 3.
int CTransferDialogWidget::ProgressValue() const { return m_progress->value() / kBarSteps; }
int CTransferDialogWidget::ProgressMaximum() const { return m_progress->maximum() / kBarSteps; }
double CTransferDialogWidget::ProgressFill() const {
  // The fill uses raw steps, so 342 of 500 gives 0.684. A zero maximum, as in the busy state,
  // gives 0.
  return m_progress->maximum() > 0 ? double(m_progress->value()) / m_progress->maximum() : 0.0;
}
