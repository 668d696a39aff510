// Table-driven text formats of a settings page: a page lists its formats and which control
// takes which format; the table resolves every format into a record (font wanted,
// background brush, background mode) that the page base (format_page.h) applies to its
// widgets. Both desktop programs' settings pages use it. No Qt in this unit.
//
// A format definition is eight 32-bit words, in this order:
//   id            format id
//   flags         kFormatFont | kFormatBrush | kFormatBackMode
//   faceString    string id of the font face; 0 keeps the page font's face
//   heightString  string id of the font height (decimal text, pixels); 0 keeps the height
//   weightString  string id of the font weight (decimal text, 100..900); 0 keeps the weight
//   reserved      unused, 0
//   brushColor    background colour, 0x00BBGGRR
//   backMode      background mode (kBackModeTransparent)
// A control entry is two words: format id, control id.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/types.h"

namespace platform::ui {

enum : DWORD { kFormatFont = 1, kFormatBrush = 4, kFormatBackMode = 8 };
constexpr DWORD kBackModeTransparent = 1;
constexpr DWORD kBackModeOpaque = 2;

struct FormatDefinition {
  DWORD id;
  DWORD flags;
  DWORD faceString;
  DWORD heightString;
  DWORD weightString;
  DWORD reserved;
  DWORD brushColor;
  DWORD backMode;
};

struct FormatCtrl {
  DWORD formatId;
  DWORD ctrlId;
};

// The font a format asks for, relative to the page's own font: an empty field keeps the
// page font's value.
struct FormatFont {
  std::u16string face;
  std::optional<INT> height;
  std::optional<INT> weight;
};

// One resolved format.
struct FormatRecord {
  DWORD id = 0;
  bool hasFont = false;
  FormatFont font;
  bool hasBrush = false;
  DWORD brushColor = 0;
  bool hasBackMode = false;
  DWORD backMode = 0;
};

// The text of a string id of the program's string table (empty when absent).
using FormatStringLookup = std::function<std::u16string(UINT stringId)>;

// The two default formats every page ends with: 0 a bold 14-pixel title on a transparent
// background, 1 a bold 12-pixel section header on a light grey (0xE4E4E4) band. Their
// heights and weights are the string ids 554..557 of the program's table.
std::span<const FormatDefinition> GetDefaultFormats();

// White, the background of a page that names none.
constexpr DWORD kDefaultPageBackColor = 0xFFFFFF;

class FormatTable {
 public:
  FormatTable() = default;
  // Resolves the page's own definitions first, then the defaults unless `page` is the
  // default table itself. Both tables are kept: they must outlive this object
  // (pages hand out static tables). A height or weight text that is not a decimal number
  // (one trailing null aside) keeps the page font's value.
  FormatTable(std::span<const FormatDefinition> page, std::span<const FormatCtrl> ctrls,
              const FormatStringLookup& lookup);

  std::span<const FormatRecord> Records() const { return m_records; }
  std::span<const FormatCtrl> Ctrls() const { return m_ctrls; }

  // Format id of the first control entry of `ctrlId`, or -1.
  INT FindFormatId(DWORD ctrlId) const;
  // The control's definition: the page's own first, then the defaults; null when the
  // control is not listed.
  const FormatDefinition* FindFormat(DWORD ctrlId) const;
  // The first record of the control's format id; null when the control is not listed.
  const FormatRecord* FindFormatObjects(DWORD ctrlId) const;
  // The first record of a format id; null when there is none.
  const FormatRecord* FindRecord(DWORD formatId) const;

 private:
  std::span<const FormatDefinition> m_page;
  std::span<const FormatCtrl> m_ctrls;
  std::vector<FormatRecord> m_records;
};

}  // namespace platform::ui
