/*
 * Builds the history pane's widgets and lets its HistoryModel drive them. The model gets this pane
 * as its host and asks for pages, timers, redraws and scrolling through the IHistoryPaneHost
 * methods. Every button click goes straight back to the model. Each Changed call rebuilds the
 * caption, the paging buttons and the whole display from the model. Page requests, timers and
 * scrolling run on timers owned by the pane, so none of them fires once it is gone.
 */
#include "transfer_program/chat/ui/msg_record_wnd.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace {

// The length is passed explicitly, so the string needs no terminator and embedded zeros are kept.
QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// Dialog units of "MS Shell Dlg" 8 points: 1.5 pixels across, 1.625 down.
QRect Units(int x, int y, int width, int height) {
  // Integer arithmetic truncates: 287 units down give 3731 / 8 = 466 pixels, and 261 across give
  // 391.
  return QRect(x * 3 / 2, y * 13 / 8, width * 3 / 2, height * 13 / 8);
}

constexpr int kCaptionHeight = 22;
// 220 twips: 11 points, in pixels at 96 dots an inch.
constexpr qreal kLineHeight = 220.0 / 20.0 * 96.0 / 72.0;

QPushButton* FlatButton(QWidget* parent, const QString& text, const QRect& where, bool visible) {
  auto* button = new QPushButton(text, parent);  // owned by the pane
  // Unit positions are counted from below the caption strip, hence the shift by its height.
  button->setGeometry(where.translated(0, kCaptionHeight));
  button->setFlat(true);
  button->setVisible(visible);
  return button;
}

}  // namespace

CMsgRecordWnd::CMsgRecordWnd(CMessageDatabase& database, const MessagingSession& session, Owner owner,
                             QWidget* parent)
    : QWidget(parent), m_model(database, session, *this), m_owner(std::move(owner)) {
  // This must be set before BuildControls, which reads width() to size the caption and place the
  // close box; 391 x 466 plus 22 gives 391 x 488.
  setFixedSize(Units(0, 0, 261, 287).size() + QSize(0, kCaptionHeight));
  BuildControls();
  // Redraw comes after BuildControls because it writes into the caption, the buttons and the
  // display.
  Redraw();
}

// This runs before the child widgets and the model member are destroyed.
CMsgRecordWnd::~CMsgRecordWnd() { m_model.Close(); }

void CMsgRecordWnd::BuildControls() {
  setAutoFillBackground(true);
  m_caption = new QLabel(this);
  m_caption->setGeometry(0, 0, width(), kCaptionHeight);
  m_caption->setContentsMargins(6, 0, 0, 0);
  m_caption->setStyleSheet(QStringLiteral("background: #dfe8f6; font-weight: bold;"));
  auto* close = new QToolButton(m_caption);
  close->setText(QStringLiteral("✕"));
  close->setAutoRaise(true);
  close->setGeometry(width() - kCaptionHeight, 0, kCaptionHeight, kCaptionHeight);
  connect(close, &QToolButton::clicked, this, [this] {
    // The owner's callback is optional; without it the close box does nothing.
    if (m_owner.closed) m_owner.closed();
  });

  m_display = new QTextEdit(this);
  m_display->setGeometry(Units(0, 0, 261, 239).translated(0, kCaptionHeight));
  m_display->setReadOnly(true);
  m_display->setAcceptRichText(false);
  m_display->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  m_btnPrev = FlatButton(this, QStringLiteral("上一页"), Units(170, 242, 34, 12), true);
  connect(m_btnPrev, &QPushButton::clicked, this, [this] { m_model.OnPrevPage(); });
  m_btnNext = FlatButton(this, QStringLiteral("下一页"), Units(215, 242, 34, 12), true);
  connect(m_btnNext, &QPushButton::clicked, this, [this] { m_model.OnNextPage(); });
  // Never shown; their commands stay bound.
  m_btnRoaming = FlatButton(this, QString(), Units(5, 242, 43, 12), false);
  connect(m_btnRoaming, &QPushButton::clicked, this, [this] { m_model.OnToggleRoaming(); });
  auto* remove = FlatButton(this, QStringLiteral("删除消息"), Units(53, 242, 43, 12), false);
  connect(remove, &QPushButton::clicked, this, [this] { m_model.DeleteMessages(); });
  auto* refresh = FlatButton(this, QStringLiteral("刷  新"), Units(101, 242, 43, 12), false);
  connect(refresh, &QPushButton::clicked, this, [this] { m_model.OnRefresh(); });
}

void CMsgRecordWnd::PostPageRequest(int32_t pageSize, int32_t offset) {
  if (!m_owner.pageRequest) return;
  // The callback is copied into a zero-delay timer, so the request reaches the owner after the
  // current call returns, and it is dropped if the pane is destroyed first.
  QTimer::singleShot(0, this, [request = m_owner.pageRequest, pageSize, offset] { request(pageSize, offset); });
}

void CMsgRecordWnd::StartTimer(uint32_t ms, std::function<void()> step) {
  // The model's step runs on the pane's event loop after ms milliseconds, or never if the pane is
  // destroyed before then.
  QTimer::singleShot(int(ms), this, std::move(step));
}

void CMsgRecordWnd::Changed() { Redraw(); }

void CMsgRecordWnd::ScrollToBottom() {
  // Deferred so it runs after the current call, such as the redraw that inserted the text, has
  // returned.
  QTimer::singleShot(0, this, [this] { m_display->verticalScrollBar()->setValue(m_display->verticalScrollBar()->maximum()); });
}

// Every record as plain text: the header in blue, the body in black.
void CMsgRecordWnd::Redraw() {
  m_caption->setText(Q(m_model.Caption()));
  m_btnPrev->setEnabled(m_model.PrevEnabled());
  m_btnNext->setEnabled(m_model.NextEnabled());
  m_btnRoaming->setText(Q(m_model.ToggleCaption()));

  m_display->clear();
  QTextCursor cursor(m_display->document());
  QTextBlockFormat block;
  block.setLineHeight(kLineHeight, QTextBlockFormat::FixedHeight);
  cursor.setBlockFormat(block);
  QTextCharFormat header;
  header.setForeground(QColor(0, 0, 255));
  QTextCharFormat body;
  body.setForeground(Qt::black);
  // Header and body are inserted back to back, and this loop adds no separator, so any line breaks
  // come from the texts themselves.
  for (const HistoryRecord& record : m_model.Records()) {
    cursor.insertText(Q(record.Header()), header);
    cursor.insertText(Q(record.body), body);
  }
}

// These read the widgets back rather than the model, so tests see what was actually drawn.
QString CMsgRecordWnd::CaptionText() const { return m_caption->text(); }
bool CMsgRecordWnd::PrevEnabled() const { return m_btnPrev->isEnabled(); }
bool CMsgRecordWnd::NextEnabled() const { return m_btnNext->isEnabled(); }
