/*
 * Draws and supplies the images and context menus of the data views. Each picture strip is painted
 * with antialiasing into a transparent ARGB image of 16-pixel square cells. It is then cut into
 * icons by `ImageStrip` with the mask colour named for that strip. The `*ViewImages` functions
 * pass these painted icons to `ThemedStrip` as the fallback for the theme's own strip.
 * `ViewContextMenu` starts every menu with cut, copy and paste and appends the items that belong
 * to the menu id.
 */
#include "main_program/views/ui/view_resources.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "main_program/views/vantyx_contact_view.h"
#include "main_program/views/view_commands.h"
#include "platform/ui/icons.h"

namespace ui = platform::ui;

namespace {

// Edge of one cell in pixels; a strip of `n` cells is `n * 16` wide and 16 high, and cell `i`
// starts at x = `i * 16`.
constexpr int kCell = 16;

// Strokes drawn once for both looks: mid tones at 3:1 or better against the default look's
// white list and against the dark look's.
const QColor kOutGreen(30, 140, 40);
const QColor kInBlue(40, 120, 230);
const QColor kMissedRed(230, 60, 60);
const QColor kReadGrey(130, 130, 130);
const QColor kPersonPen(60, 120, 200);

// An envelope in cell `index` with an arrow going out (up) or coming in (down).
void DrawEnvelope(QPainter& p, int index, QColor arrow, bool out) {
  const int x = index * kCell;
  p.setPen(QColor(60, 60, 60));
  p.setBrush(QColor(250, 240, 200));
  p.drawRect(x + 1, 5, 13, 9);
  p.drawLine(x + 1, 5, x + 7, 10);
  p.drawLine(x + 14, 5, x + 8, 10);
  p.setPen(Qt::NoPen);
  p.setBrush(arrow);
  QPainterPath head;
  if (out) {
    head.moveTo(x + 11, 0);
    head.lineTo(x + 15, 4);
    head.lineTo(x + 7, 4);
  } else {
    head.moveTo(x + 11, 5);
    head.lineTo(x + 15, 1);
    head.lineTo(x + 7, 1);
  }
  head.closeSubpath();
  p.drawPath(head);
}

// A handset in cell `index` in `colour`, with an arrow out, in, or a cross (missed).
void DrawHandset(QPainter& p, int index, QColor colour, int mark) {
  const int x = index * kCell;
  QPen pen(colour, 3, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawArc(x + 1, 4, 11, 14, 90 * 16, 150 * 16);
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  if (mark == 0) {  // out
    p.drawLine(x + 9, 6, x + 14, 1);
    p.drawLine(x + 11, 1, x + 14, 1);
    p.drawLine(x + 14, 1, x + 14, 4);
  } else if (mark == 1) {  // in
    p.drawLine(x + 14, 1, x + 9, 6);
    p.drawLine(x + 9, 3, x + 9, 6);
    p.drawLine(x + 9, 6, x + 12, 6);
  } else {
    p.drawLine(x + 9, 1, x + 14, 6);
    p.drawLine(x + 14, 1, x + 9, 6);
  }
}

// Drawn on a clear strip, so that smoothed edges blend with whatever is behind the picture,
// never with a mask colour.
QImage Strip(int count) {
  QImage strip(count * kCell, kCell, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  return strip;
}

ui::MenuItem Item(UINT id, const char16_t* text) { return ui::MenuItem{id, text, {}}; }

}  // namespace

// Cell 0 is left clear. The four grey copies alternate by parity: cells 4 and 6 get the outgoing
// arrow, cells 3 and 5 the incoming one.
std::vector<QIcon> PaintedSmsImages() {
  const QColor mask(255, 0, 255);
  QImage strip = Strip(7);
  {
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    DrawEnvelope(p, 1, kOutGreen, true);
    DrawEnvelope(p, 2, kInBlue, false);
    for (int i = 3; i < 7; ++i) DrawEnvelope(p, i, kReadGrey, i % 2 == 0);
  }
  return ui::ImageStrip(strip, mask);
}

std::vector<QIcon> SmsViewImages() { return ui::ThemedStrip(ui::Program::Orbeam, ui::kStripSms, PaintedSmsImages()); }

// The grey copies in cells 4 to 7 take `i % 3` as their mark: cell 4 incoming, 5 missed (X), 6
// outgoing, 7 incoming.
std::vector<QIcon> PaintedCallLogImages() {
  const QColor mask(255, 255, 255);
  QImage strip = Strip(8);
  {
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    DrawHandset(p, 1, kOutGreen, 0);
    DrawHandset(p, 2, kInBlue, 1);
    DrawHandset(p, 3, kMissedRed, 2);
    for (int i = 4; i < 8; ++i) DrawHandset(p, i, kReadGrey, i % 3);
  }
  return ui::ImageStrip(strip, mask);
}

std::vector<QIcon> CallLogViewImages() { return ui::ThemedStrip(ui::Program::Orbeam, ui::kStripCallLog, PaintedCallLogImages()); }

// A single cell: a head circle above a rounded body.
std::vector<QIcon> PaintedContactImages() {
  const QColor mask(255, 0, 255);
  QImage strip = Strip(1);
  {
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(kPersonPen);
    p.setBrush(QColor(90, 150, 220));
    p.drawEllipse(QRectF(5, 1, 6, 6));
    p.drawRoundedRect(QRectF(2, 8, 12, 7), 3, 3);
  }
  return ui::ImageStrip(strip, mask);
}

std::vector<QIcon> ContactViewImages() { return ui::ThemedStrip(ui::Program::Orbeam, ui::kStripContactList, PaintedContactImages()); }

// The three edit items come first in every menu. A default-constructed `MenuItem` serves as the
// separator before each menu's own items. Ids not listed, including 0, get the edit items alone.
std::vector<ui::MenuItem> ViewContextMenu(UINT id) {
  std::vector<ui::MenuItem> items = {Item(ID_EDIT_CUT, u"剪切(&T)\tCtrl+X"), Item(ID_EDIT_COPY, u"复制(&C)\tCtrl+C"),
                                     Item(ID_EDIT_PASTE, u"粘贴(&P)\tCtrl+V")};
  const ui::MenuItem separator{};
  switch (id) {
    case IDR_POPUP_SMS:
    case IDR_POPUP_CALL_LOG:
      items.insert(items.end(), {separator, Item(IDM_DELETE, u"删除(&D)"), Item(IDM_FAVORITE_ADD, u"收藏"),
                                 Item(IDM_SET_AS_CONTACT, u"设为联系人")});
      break;
    case IDR_POPUP_SMS_BIN:
    case IDR_POPUP_CALL_LOG_BIN:
    case IDR_POPUP_CONTACT_BIN:
      items.insert(items.end(), {separator, Item(IDM_UNDELETE, u"恢复删除(&U)"), Item(IDM_UNDELETE_ALL, u"恢复所有删除(&A)"),
                                 Item(IDM_DELETE_PERMANENT, u"永久删除(&Y)"), Item(IDM_EMPTY_RECYCLE_BIN, u"清空垃圾箱(&L)")});
      break;
    case IDR_POPUP_CONTACT:
      items.insert(items.end(), {separator, Item(IDM_DELETE, u"删除(&D)"), Item(IDM_CONTACT_EDIT, u"编辑(&E)"),
                                 Item(IDM_CONTACT_SHOW, u"查看(&S)")});
      break;
    case IDR_POPUP_FAVORITES:
      items.insert(items.end(), {separator, Item(IDM_DELETE, u"删除(&D)"), Item(IDM_FAVORITE_REMOVE, u"取消收藏")});
      break;
    default:
      break;
  }
  return items;
}
