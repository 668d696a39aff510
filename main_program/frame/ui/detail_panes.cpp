/*
 * Builds the widgets of the three docking panes. The SMS detail pane keeps its message in a
 * CDetailMessage, shows the text in a read-only edit, and paints the header line in a band above
 * the edit. It lays the edit out again on every resize and every new message. The detail list pane
 * wraps one report list in a document-mode tab. The device pane draws its phone picture once from
 * the palette and shows a scaled copy when the pane is shorter than the picture.
 */
#include "main_program/frame/ui/detail_panes.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "main_program/frame/frame_tables.h"
#include "main_program/startup/main_strings.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

// The device picture: a phone drawn in the look's colours.
QPixmap DevicePicture(const QPalette& palette) {
  // The picture is 120 by 200 pixels, and every shape below lies inside it. The body is inset 10
  // at the sides and 4 at the top and bottom, so it ends at x = 110 and y = 196.
  QPixmap picture(120, 200);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(palette.color(QPalette::Dark), 2));
  // The body is the button colour made darker by a factor of 1.6, so it reads darker than the
  // screen and the button.
  painter.setBrush(palette.color(QPalette::Button).darker(160));
  painter.drawRoundedRect(QRectF(10, 4, 100, 192), 14, 14);
  painter.setBrush(palette.color(QPalette::Highlight).lighter(150));
  // The screen is 80 by 140 inside the body, in the highlight colour made 1.5 times lighter. The
  // round button sits below it at y = 172.
  painter.drawRect(QRectF(20, 24, 80, 140));
  painter.setBrush(palette.color(QPalette::Button));
  painter.drawEllipse(QRectF(52, 172, 16, 16));
  return picture;
}

}  // namespace

// --- CDetailSMSBar ---

CDetailSMSBar::CDetailSMSBar(QWidget* parent) : QWidget(parent), m_text(Child<QPlainTextEdit>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("sms_detail"));
  m_text->setObjectName(QStringLiteral("ctl_1"));
  m_text->setReadOnly(true);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(10);
  m_text->setFont(font);
  // Lays the edit out once now. After this, layouts follow resizes and new messages.
  AdjustLayout();
}

HRESULT CDetailSMSBar::SetMessage(const WCHAR* number, const WCHAR* direction, const WCHAR* name, const WCHAR* time,
                                  const WCHAR* text) {
  // The message object checks the arguments. On failure this returns at once, so the edit keeps
  // the previous text.
  const HRESULT hr = m_message.SetMessage(number, direction, name, time, text);
  if (FAILED(hr)) return hr;
  m_text->setPlainText(QString::fromStdU16String(m_message.Text()));
  // AdjustLayout also calls update(), so the band repaints with the new header line.
  AdjustLayout();
  return S_OK;
}

void CDetailSMSBar::OnClose() {
  // Only the message is closed and the edit keeps its text. The repaint draws the band from
  // whatever header line the closed message now gives.
  m_message.Close();
  update();
}

// The band is one line of the widget's font plus 4 pixels. With a 16-pixel line it is 20 high, and
// the edit starts at y = 20.
int CDetailSMSBar::BandHeight() const { return fontMetrics().height() + 4; }

void CDetailSMSBar::AdjustLayout() {
  const int band = BandHeight();
  // std::max keeps the edit's height at zero when the pane is shorter than the band.
  m_text->setGeometry(0, band, width(), std::max(0, height() - band));
  update();
}

void CDetailSMSBar::resizeEvent(QResizeEvent*) { AdjustLayout(); }

void CDetailSMSBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int band = BandHeight();
  painter.fillRect(QRect(0, 0, width(), band), palette().color(QPalette::Button));
  painter.fillRect(QRect(0, band, width(), height() - band), palette().color(QPalette::Window));
  const QString header = HeaderLine();
  // Without a header, only the two fills are drawn.
  if (header.isEmpty()) return;
  painter.setPen(palette().color(QPalette::WindowText));
  // The text starts 4 pixels in and stops band + 2 pixels short of the right edge. With a 20-pixel
  // band on a 300-wide pane, the rectangle is 274 by 18, and a longer header is cut with an
  // ellipsis.
  const QRect text(4, 2, std::max(0, width() - 4 - (band + 2)), band - 2);
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(header, Qt::ElideRight, text.width()));
}

// Accepting the press and the double click keeps them from travelling on to the parent widgets.
void CDetailSMSBar::mousePressEvent(QMouseEvent* event) { event->accept(); }
void CDetailSMSBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// --- CDetailList and CDetailBar ---

CDetailList::CDetailList(QWidget* parent) : QTableWidget(parent) {
  setObjectName(QStringLiteral("ctl_1"));
  // The list draws a grid, selects whole rows and hides the row numbers.
  setShowGrid(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  verticalHeader()->hide();
}

void CDetailList::contextMenuEvent(QContextMenuEvent* event) {
  // A right click only focuses the list and shows no menu. Accepting the event keeps it from
  // reaching the parent.
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

CDetailBar::CDetailBar(QWidget* parent)
    : QWidget(parent), m_tabs(Child<QTabWidget>(static_cast<QWidget*>(this))), m_list(Child<CDetailList>(static_cast<QWidget*>(m_tabs))) {
  setObjectName(QStringLiteral("detail_list"));
  // A layout made with this widget as parent becomes the widget's layout. Zero margins let the
  // tabs fill the pane.
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_tabs);
  m_tabs->setDocumentMode(true);
  // addTab moves the list into the tab widget's page stack under the detail tab's title.
  m_tabs->addTab(m_list, QString::fromStdU16String(LoadMainString(IDS_DETAIL_TAB)));
}

void CDetailBar::ClearList() {
  // Clearing both counts drops every cell and header item, which leaves an empty list.
  m_list->setRowCount(0);
  m_list->setColumnCount(0);
}

// --- CMobileDeviceInfoBar ---

CMobileDeviceInfoBar::CMobileDeviceInfoBar(QWidget* parent)
    : QWidget(parent), m_picture(Child<QLabel>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("device_pane"));
  // The picture takes no input; the pane stays enabled, so that neither its title nor the
  // picture is greyed.
  for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(m_picture)})
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
  m_picture->setObjectName(QStringLiteral("ctl_1014"));
  // The full-size picture is kept so that every shrink scales from it, not from an already scaled
  // copy.
  m_full = DevicePicture(palette());
  m_picture->setPixmap(m_full);
  m_picture->resize(m_full.size());
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  // On a small screen the pane gives way to the calendar below it: the picture shrinks to
  // the pane's height, down to a third of its own.
  setMinimumSize(m_full.width(), m_full.height() / kSmallestPart);
}

void CMobileDeviceInfoBar::resizeEvent(QResizeEvent*) { AdjustLayout(); }

void CMobileDeviceInfoBar::AdjustLayout() {
  // Below the picture's own height, the size fits the pane's height with the ratio kept. For a
  // pane 100 high, 120x200 becomes 60x100. The minimum height of 200 / 3 = 66 bounds how far it
  // shrinks.
  const QSize size = height() < m_full.height() ? m_full.size().scaled(m_full.width(), height(), Qt::KeepAspectRatio)
                                                : m_full.size();
  // Only a changed size rescales the pixmap. The full size reuses m_full without scaling.
  if (m_picture->size() != size) {
    m_picture->setPixmap(size == m_full.size() ? m_full
                                               : m_full.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_picture->resize(size);
  }
  const int picture = m_picture->width();
  // The picture is centred when it is narrower than the pane and pinned left otherwise. For a
  // 220-wide pane and a 120-wide picture, x = 50. Its vertical position is left as it is.
  m_picture->move(picture < width() ? (width() - picture) / 2 : 0, m_picture->y());
}
