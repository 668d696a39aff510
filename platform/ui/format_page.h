// The settings page base of both desktop programs: a property page whose controls take
// table-driven text formats (platform/ui/format_table.h). A page supplies its control
// table (and optionally its own formats and background colour); its controls are found
// by object name "ctl_<id>". When the page is first shown (or on InitFormats) the base
// resolves the formats against the program's string table and applies them: a format's
// font is the page font with the format's face, pixel height and weight; a brush fills the
// control's background; a transparent background mode leaves the page showing through.
// The format colours are light ones: in a dark look a light colour gives way to the look's
// pane colour, and a page takes the look's colours again when another look is applied.
#pragma once

#include <QColor>
#include <QFont>
#include <span>

#include "platform/ui/format_table.h"
#include "platform/ui/property_sheet.h"

namespace platform::ui {

// 0x00BBGGRR as a colour.
QColor ColorFromColorRef(DWORD color);
// `base` with the face, pixel height and weight the format names.
QFont FormatQFont(const QFont& base, const FormatFont& font);
// Applies one resolved format to a control: its font (from `pageFont`), its brush as the
// filled background (its text then dark or light to read on it, whatever the look), or a
// transparent background.
void ApplyFormatRecord(QWidget* control, const FormatRecord& record, const QFont& pageFont);
// Only the background part of that.
void ApplyFormatBackground(QWidget* control, const FormatRecord& record);

class FormatPage : public PropertyPage {
  Q_OBJECT

 public:
  // `stringTable` names the program's string table ("orbeam", "parcelwing") that holds
  // the format strings; it must be a literal or otherwise outlive the page.
  explicit FormatPage(const char* stringTable, QWidget* parent = nullptr);

  // The page's own format definitions; the base has none beyond the defaults.
  virtual std::span<const FormatDefinition> GetFormats() const { return GetDefaultFormats(); }
  // Which control takes which format.
  virtual std::span<const FormatCtrl> GetFormatCtrls() const = 0;
  // The page's background colour, 0x00BBGGRR.
  virtual DWORD GetBackColor() const { return kDefaultPageBackColor; }

  // Resolves and applies the formats once; later calls do nothing. Controls the page
  // lacks are skipped.
  void InitFormats();
  const FormatTable& Formats() const { return m_formats; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The page's and its controls' colours, for the look that holds now.
  void ApplyBackgrounds();

  const char* m_stringTable;
  FormatTable m_formats;
  bool m_formatsReady = false;
  bool m_applyingBackgrounds = false;
};

}  // namespace platform::ui
