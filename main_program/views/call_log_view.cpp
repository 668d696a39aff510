/*
 * Specialises CRecordView for call-log records. A traits table and a column list describe the
 * view, and the overrides decide which records each tab keeps, which image a call type gets, how
 * durations are shown and which context menu a tab opens. A call's type is read as text from
 * CALL_FIELD_TYPE and turned into a type number by CallTypeOf. The tab filter, the list image and
 * the grid row all share that number.
 */
#include "main_program/views/call_log_view.h"

#include "main_program/startup/main_strings.h"
#include "main_program/views/record_import.h"
#include "main_program/views/view_commands.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

namespace {

const DataViewColumn kCallLogColumns[] = {
    {CALL_FIELD_TYPE, 0, nullptr, 20, 0, 0},
    {CALL_FIELD_NUMBER, 1, u"手机号码", 130, 0, 0},
    {CALL_COLUMN_NAME, 1, u"联系人姓名", 70, 0, 0},
    {CALL_FIELD_TIME, 1, u"时间", 150, 0, 0},
    {CALL_FIELD_DURATION, 1, u"通话时长", 300, 0, 0},
};

// Tabs 1 to 3 line up with CALL_TYPE_RECEIVED to CALL_TYPE_MISSED, so tab - kReceivedTab is the
// type; 5 and 6 are the favourites tabs and 7 is the bin.
constexpr DWORD kReceivedTab = 1, kMissedTab = 3, kFavorites = 5, kBin = 7;

// Indexed by the CALL_TYPE values 0 to 2; CallTypeOf walks the names in that order.
constexpr const char16_t* kTypeNames[] = {u"TYPE_RECEIVED_CALL", u"TYPE_PLACED_CALL", u"TYPE_MISSED_CALL_UNOPENED"};

int StoredType(IDataBaseReadOnly* database) {
  std::u16string type;
  // A record whose type text cannot be read counts as having no type.
  if (!CRecordView::ReadText(database, CALL_FIELD_TYPE, &type)) return CALL_TYPE_NONE;
  return CallTypeOf(type);
}

// The list and grid image of a type: 2 received, 1 placed, 3 missed.
int TypeImage(int type) {
  switch (type) {
    case CALL_TYPE_RECEIVED: return 2;
    case CALL_TYPE_PLACED: return 1;
    case CALL_TYPE_MISSED: return 3;
    default: return -1;
  }
}

}  // namespace

int CallTypeOf(const std::u16string& text) {
  if (text.empty()) return CALL_TYPE_NONE;
  for (int type = CALL_TYPE_RECEIVED; type <= CALL_TYPE_MISSED; ++type) {
    const std::u16string_view name = kTypeNames[type];
    // A match needs the stored text to be no longer than the name and equal to its start: "type_m"
    // gives missed, while "TYPE_" already matches received, the first name tried.
    if (text.size() <= name.size() && platform::IEquals(name.substr(0, text.size()), text)) return type;
  }
  return CALL_TYPE_NONE;
}

std::u16string FormatCallDuration(UINT seconds) {
  // Example: 3725 seconds gives 1, 2 and 5 for the hours, minutes and seconds.
  return platform::Format(LoadMainString(IDS_DURATION_CLOCK), int(seconds / 3600), int(seconds / 60 % 60),
                          int(seconds % 60));
}

const RecordViewTraits CVantyxCallLogView::kTraits = {
    DOC_SOURCE_CALL_LOG, 2, 8, 4, kFavorites, kBin, CALL_FIELD_NUMBER, CALL_FIELD_TYPE, kNoField, CALL_FIELD_TIME,
    CALL_FIELD_FOLDER, CALL_FIELD_FLAGS, CALL_FIELD_DURATION, CALL_COLUMN_NAME, kCallLogColumns, 5, CALL_FIELD_TIME,
    false,
};

CVantyxCallLogView::CVantyxCallLogView(IDataViewDocument* doc) : CRecordView(doc, kTraits) {
  m_pszClassName = u"CVantyxCallLogView";
}

bool CVantyxCallLogView::TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder,
                                  bool marked) {
  if (tab >= kReceivedTab && tab <= kMissedTab)
    // A call without a type belongs to none of the type tabs.
    return !hasFolder && StoredType(database) == int(tab - kReceivedTab);
  // The favourites tabs keep only records filed in the favourites folder; every other tab,
  // including 0, 4 and 7, keeps records outside any folder and marked records.
  if (tab == kFavorites || tab == kFavorites + 1) return hasFolder && folder == m_nFavoritesFolder;
  return !hasFolder || marked;
}

int CVantyxCallLogView::KindImage(IDataBaseReadOnly* database) { return TypeImage(StoredType(database)); }

bool CVantyxCallLogView::SpecialText(IDataBaseReadOnly* database, RECORD_FIELD field, std::u16string* text) {
  if (field != CALL_FIELD_DURATION) return false;
  UINT seconds = 0;
  // The duration field is always handled here: when it cannot be read, true is still returned and
  // text is left as it was.
  if (SUCCEEDED(database->GetUInt(field, &seconds))) *text = FormatCallDuration(seconds);
  return true;
}

HRESULT CVantyxCallLogView::GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText,
                                     DataViewGridRow* row) {
  UINT seconds = 0;
  const HRESULT hr = database->GetUInt(CALL_FIELD_DURATION, &seconds);
  if (FAILED(hr)) return hr;
  std::u16string type;
  // A row without type text is skipped with S_FALSE, while a failed duration read passes its own
  // error on.
  if (!ReadText(database, CALL_FIELD_TYPE, &type)) return S_FALSE;
  row->name = timeText;
  row->value = platform::Format(LoadMainString(IDS_DURATION_SECONDS), int(seconds));
  const int image = TypeImage(CallTypeOf(type));
  // An unknown type gets image 0 in the grid instead of -1.
  row->image = image < 0 ? 0 : image;
  return S_OK;
}

UINT CVantyxCallLogView::ContextMenuOf(DWORD tab) const {
  // tab is unsigned, so this covers tabs 0 to 3; tab 4 and any tab past 7 get the edit menu.
  if (tab <= kMissedTab) return IDR_POPUP_CALL_LOG;
  if (tab == kFavorites || tab == kFavorites + 1) return IDR_POPUP_FAVORITES;
  if (tab == kBin) return IDR_POPUP_CALL_LOG_BIN;
  return IDR_POPUP_EDIT;
}

const CRecordView::CommandStrings* CVantyxCallLogView::Commands() const {
  // One static table serves every instance; imported lines go through ImportCallLogCsvRecord.
  static const CommandStrings kCommands = {u"call_log", 583, 682, 619, 622, FORMAT_KIND_CALL_LOG, 581, &ImportCallLogCsvRecord};
  return &kCommands;
}
