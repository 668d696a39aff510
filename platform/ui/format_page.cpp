#include "platform/ui/format_page.h"

#include <QPalette>

#include "platform/res/string_table.h"

namespace platform::ui {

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
    QPalette palette = control->palette();
    palette.setColor(QPalette::Window, ColorFromColorRef(record.brushColor));
    control->setPalette(palette);
    control->setAutoFillBackground(true);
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

  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ColorFromColorRef(GetBackColor()));
  setPalette(palette);
  setAutoFillBackground(true);

  const QFont pageFont = font();
  // Fonts go entry by entry; the background is the control's first entry's format.
  for (const FormatCtrl& entry : m_formats.Ctrls()) {
    QWidget* control = findChild<QWidget*>(QStringLiteral("ctl_%1").arg(entry.ctrlId));
    if (!control) continue;
    const FormatRecord* record = m_formats.FindRecord(entry.formatId);
    if (record && record->hasFont) control->setFont(FormatQFont(pageFont, record->font));
    if (const FormatRecord* first = m_formats.FindFormatObjects(entry.ctrlId)) ApplyFormatBackground(control, *first);
  }
}

void FormatPage::showEvent(QShowEvent* event) {
  InitFormats();
  PropertyPage::showEvent(event);
}

}  // namespace platform::ui
