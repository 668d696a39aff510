#include "platform/ui/format_page.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

#include "platform/res/string_table.h"
#include "platform/ui/looks.h"

namespace platform::ui {

namespace {

// The formats' colours are drawn for the light looks: in a dark look white gives way to the
// look's pane colour, so a page does not stay white around the look's dark boxes, and any
// other light colour (a band) to a lighter shade of it, so it still stands out.
QColor LookColour(const QColor& colour) {
  const QColor pane = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
  if (pane.lightness() >= 128 || colour.lightness() < 128) return colour;
  return colour.lightness() >= 250 ? pane : pane.lighter(130);
}

// A control on a colour of its own keeps its text readable in every look: dark text on a
// light colour, light text on a dark one, a disabled control's greyed towards the colour.
void SetBackground(QWidget* control, const QColor& formatColour) {
  const QColor colour = LookColour(formatColour);
  QPalette palette = control->palette();
  palette.setColor(QPalette::Window, colour);
  const QColor text = colour.lightness() >= 128 ? QColor(0x1e1e1e) : QColor(0xf0f0f0);
  const QColor greyed = GreyedTextColour(text, colour);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    palette.setColor(group, QPalette::WindowText, text);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, greyed);
  control->setPalette(palette);
  control->setAutoFillBackground(true);
}

}  // namespace

QColor ColorFromColorRef(DWORD color) {
  return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

QFont FormatQFont(const QFont& base, const FormatFont& font) {
  QFont result = base;
  if (!font.face.empty()) result.setFamily(QString::fromStdU16String(font.face));
  if (font.height && *font.height > 0) result.setPixelSize(*font.height);
  if (font.weight && *font.weight >= 1 && *font.weight <= 1000) result.setWeight(QFont::Weight(*font.weight));
  return result;
}

void ApplyFormatRecord(QWidget* control, const FormatRecord& record, const QFont& pageFont) {
  if (!control) return;
  if (record.hasFont) control->setFont(FormatQFont(pageFont, record.font));
  ApplyFormatBackground(control, record);
}

void ApplyFormatBackground(QWidget* control, const FormatRecord& record) {
  if (!control) return;
  if (record.hasBrush) {
    SetBackground(control, ColorFromColorRef(record.brushColor));
  } else if (record.hasBackMode && record.backMode == kBackModeTransparent) {
    control->setAutoFillBackground(false);
  }
}

FormatPage::FormatPage(const char* stringTable, QWidget* parent) : PropertyPage(parent), m_stringTable(stringTable) {}

void FormatPage::InitFormats() {
  if (m_formatsReady) return;
  m_formatsReady = true;
  const char* table = m_stringTable;
  m_formats = FormatTable(GetFormats(), GetFormatCtrls(),
                          [table](UINT id) { return platform::LoadResourceString(table, id); });

  const QFont pageFont = font();
  // Fonts go entry by entry; the background is the control's first entry's format.
  for (const FormatCtrl& entry : m_formats.Ctrls()) {
    QWidget* control = findChild<QWidget*>(QStringLiteral("ctl_%1").arg(entry.ctrlId));
    if (!control) continue;
    const FormatRecord* record = m_formats.FindRecord(entry.formatId);
    if (record && record->hasFont) control->setFont(FormatQFont(pageFont, record->font));
  }
  ApplyBackgrounds();
}

void FormatPage::ApplyBackgrounds() {
  SetBackground(this, ColorFromColorRef(GetBackColor()));
  for (const FormatCtrl& entry : m_formats.Ctrls()) {
    QWidget* control = findChild<QWidget*>(QStringLiteral("ctl_%1").arg(entry.ctrlId));
    if (!control) continue;
    if (const FormatRecord* first = m_formats.FindFormatObjects(entry.ctrlId)) ApplyFormatBackground(control, *first);
  }
}

void FormatPage::showEvent(QShowEvent* event) {
  InitFormats();
  PropertyPage::showEvent(event);
}

bool FormatPage::event(QEvent* event) {
  // Another look chosen while the page is up: its colours follow it. Setting them sends the
  // page a palette change of its own, which is not another look.
  const QEvent::Type type = event->type();
  if ((type == QEvent::ApplicationPaletteChange || type == QEvent::PaletteChange) && m_formatsReady &&
      !m_applyingBackgrounds) {
    m_applyingBackgrounds = true;
    ApplyBackgrounds();
    m_applyingBackgrounds = false;
  }
  return PropertyPage::event(event);
}

}  // namespace platform::ui
