/*
 * Resolves a page's format definitions, then the shared defaults, into records once in the
 * constructor. Lookups map a control id to its first entry's format id, then to the first matching
 * definition or record. Font height and weight are string-table texts that must be plain digits,
 * else the field stays empty.
 */
#include "platform/ui/format_table.h"

namespace platform::ui {
namespace {

// Ids 554..557 of the program's string table: "14", "12", "700", "700".
constexpr FormatDefinition kDefaultFormats[] = {
    {0, kFormatFont | kFormatBackMode, 0, 554, 556, 0, 0, kBackModeTransparent},
    {1, kFormatFont | kFormatBrush | kFormatBackMode, 0, 555, 557, 0, 0xE4E4E4, kBackModeTransparent},
};

std::optional<INT> ReadNumber(const FormatStringLookup& lookup, DWORD stringId) {
  if (stringId == 0 || !lookup) return std::nullopt;
  std::u16string text = lookup(stringId);
  // The file transfer program's resource texts may end with their terminating null.
  if (!text.empty() && text.back() == u'\0') text.pop_back();
  // Digits only, short enough not to overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  INT value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    // Accumulates left to right: "700" gives 7, then 70, then 700.
    value = value * 10 + INT(c - u'0');
  }
  return value;
}

FormatRecord CreateFormat(const FormatDefinition& definition, const FormatStringLookup& lookup) {
  FormatRecord record;
  record.id = definition.id;
  if (definition.flags & kFormatFont) {
    record.hasFont = true;
    // A zero id or no lookup leaves the face empty, which FormatQFont takes as keeping the page
    // font's face.
    if (definition.faceString != 0 && lookup) record.font.face = lookup(definition.faceString);
    record.font.height = ReadNumber(lookup, definition.heightString);
    record.font.weight = ReadNumber(lookup, definition.weightString);
  }
  if (definition.flags & kFormatBrush) {
    record.hasBrush = true;
    record.brushColor = definition.brushColor;
  }
  if (definition.flags & kFormatBackMode) {
    record.hasBackMode = true;
    record.backMode = definition.backMode;
  }
  return record;
}

bool IsDefaultTable(std::span<const FormatDefinition> table) {
  // Compared by address, not contents: only the static default array counts, so a page's own copy
  // of the defaults would get them appended again.
  return table.data() == std::begin(kDefaultFormats);
}

}  // namespace

std::span<const FormatDefinition> GetDefaultFormats() { return kDefaultFormats; }

FormatTable::FormatTable(std::span<const FormatDefinition> page, std::span<const FormatCtrl> ctrls,
                         const FormatStringLookup& lookup)
    : m_page(page), m_ctrls(ctrls) {
  // An empty span when the page is the default table, so its two formats are resolved once, not
  // twice.
  const auto defaults = IsDefaultTable(page) ? std::span<const FormatDefinition>() : GetDefaultFormats();
  m_records.reserve(page.size() + defaults.size());
  for (const FormatDefinition& definition : page) m_records.push_back(CreateFormat(definition, lookup));
  for (const FormatDefinition& definition : defaults) m_records.push_back(CreateFormat(definition, lookup));
}

INT FormatTable::FindFormatId(DWORD ctrlId) const {
  for (const FormatCtrl& entry : m_ctrls) {
    if (entry.ctrlId == ctrlId) return static_cast<INT>(entry.formatId);
  }
  return -1;
}

const FormatDefinition* FormatTable::FindFormat(DWORD ctrlId) const {
  const INT id = FindFormatId(ctrlId);
  if (id < 0) return nullptr;
  for (const FormatDefinition& definition : m_page) {
    if (definition.id == DWORD(id)) return &definition;
  }
  // The page was the default table, so searching it again would find nothing new.
  if (IsDefaultTable(m_page)) return nullptr;
  for (const FormatDefinition& definition : GetDefaultFormats()) {
    if (definition.id == DWORD(id)) return &definition;
  }
  return nullptr;
}

const FormatRecord* FormatTable::FindFormatObjects(DWORD ctrlId) const {
  const INT id = FindFormatId(ctrlId);
  return id < 0 ? nullptr : FindRecord(DWORD(id));
}

const FormatRecord* FormatTable::FindRecord(DWORD formatId) const {
  // First match wins; page records come before the defaults, so a page format reusing a default's
  // id hides that default.
  for (const FormatRecord& record : m_records) {
    if (record.id == formatId) return &record;
  }
  return nullptr;
}

}  // namespace platform::ui
