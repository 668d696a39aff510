/*
 * Shows the account's SMS in the record view's tabs, says which tab keeps which message and how
 * each message is drawn in the list and the grid. Direction() reads the direction field once per
 * question, and TabKeeps, KindImage, GroupRow and SelectItem all go through it. SelectItem reads
 * one record under the views' lock and a storage read lock, then hands the result to the detail
 * sink and shows the pane after both are released. The other overrides hide the pane when a tab
 * switch or a reload changes what is listed.
 */
#include "main_program/views/sms_view.h"

#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/record_import.h"
#include "main_program/views/view_commands.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

// Five entries, matching the column count of 5 in kTraits; the uncaptioned first column is the
// direction (kind) field.
const DataViewColumn kSmsColumns[] = {
    {SMS_FIELD_DIRECTION, 0, nullptr, 20, 0, 0},
    {SMS_FIELD_NUMBER, 1, u"手机号码", 130, 0, 0},
    {SMS_COLUMN_NAME, 1, u"联系人姓名", 70, 0, 0},
    {SMS_FIELD_TIME, 1, u"时间", 150, 0, 0},
    {SMS_FIELD_TEXT, 1, u"内容", 380, 0, 0},
};

// Tab numbers as the header lists them; kFavorites is the first of the two favourites tabs, 4 and
// 5, and the grid tab 3 goes into kTraits as a plain number.
constexpr DWORD kInbox = 1, kOutbox = 2, kFavorites = 4, kBin = 6;

enum SmsDirection { SMS_NO_DIRECTION = -1, SMS_SENT = 0, SMS_RECEIVED = 1 };
// A message with no direction gets -1 in the list's kind column but the sent image in the grid.
constexpr int kSentImage = 1, kReceivedImage = 2;

// A missing or empty direction is none.
SmsDirection Direction(IDataBaseReadOnly* database) {
  std::u16string direction;
  // Any non-empty text other than "R" counts as sent; for example "r" is received, while "S" or
  // "x" is sent.
  if (!CRecordView::ReadText(database, SMS_FIELD_DIRECTION, &direction)) return SMS_NO_DIRECTION;
  return platform::IEquals(direction, u"R") ? SMS_RECEIVED : SMS_SENT;
}

}  // namespace

// Values follow RecordViewTraits' field order: view type 1, 7 tabs, grid tab 3, no duration field,
// time as the default sort and a number required.
const RecordViewTraits CVantyxSMSView::kTraits = {
    DOC_SOURCE_SMS, 1, 7, 3, kFavorites, kBin, SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT, SMS_FIELD_TIME,
    SMS_FIELD_FOLDER, SMS_FIELD_FLAGS, kNoField, SMS_COLUMN_NAME, kSmsColumns, 5, SMS_FIELD_TIME, true,
};

CVantyxSMSView::CVantyxSMSView(IDataViewDocument* doc) : CRecordView(doc, kTraits) {
  m_pszClassName = u"CVantyxSMSView";
}

bool CVantyxSMSView::TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder, bool marked) {
  // Inbox and outbox look only at the direction, so a message without one shows in neither; tabs
  // 0, 3 and 6 fall to the default and keep a message only when it has no folder or is marked.
  switch (tab) {
    case kInbox: return Direction(database) == SMS_RECEIVED;
    case kOutbox: return Direction(database) == SMS_SENT;
    case kFavorites:
    // Both favourites tabs show only the folder held in m_nFavoritesFolder; a record with no
    // folder is never kept here.
    case kFavorites + 1: return hasFolder && folder == m_nFavoritesFolder;
    default: return !hasFolder || marked;
  }
}

int CVantyxSMSView::KindImage(IDataBaseReadOnly* database) {
  switch (Direction(database)) {
    case SMS_RECEIVED: return kReceivedImage;
    case SMS_SENT: return kSentImage;
    default: return -1;
  }
}

HRESULT CVantyxSMSView::GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText, DataViewGridRow* row) {
  row->name = timeText;
  ReadText(database, SMS_FIELD_TEXT, &row->value);
  row->image = Direction(database) == SMS_RECEIVED ? kReceivedImage : kSentImage;
  return S_OK;
}

void CVantyxSMSView::OnCreatingTabs() {
  if (m_pHost) m_pHost->SendToMainWindow(wm::DetailPane{false});
}

void CVantyxSMSView::OnUpdate(intptr_t hint) {
  // Only filter and contact changes rebuild the tabs; the pane is hidden after the reload.
  if (hint != DOC_HINT_FILTER && hint != DOC_HINT_CONTACT) return;
  ReloadAll();
  if (m_pHost) m_pHost->SendToMainWindow(wm::DetailPane{false});
}

LRESULT CVantyxSMSView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CRecordView::OnMessage(msg, wParam, lParam);
  // The pane is hidden only when the base class reports the tab switch as done.
  if (msg == wm::SelectTab::kId && result == wm::SelectTab::kDone && m_pHost)
    m_pHost->SendToMainWindow(wm::DetailPane{false});
  return result;
}

HRESULT CVantyxSMSView::SelectItem(DWORD tab, DWORD row, SmsDetail* out) {
  SmsDetail detail;
  {
    // Both locks cover only the reads; the sink and the host are called after this block ends, so
    // neither runs under them.
    platform::AutoLock views(m_pDoc->ViewsLock());
    CDocStorageLock storage(m_pDoc, StorageLockMode::kRead);
    try {
      auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
      if (!database) return E_FAIL;
      const LONG record = RecordOfRow(tab, row);
      // A row with no record behind it fails before anything is read, leaving the pane as it was.
      if (record < 0) return E_FAIL;
      HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, record);
      if (FAILED(hr)) return hr;
      // A message with no direction is labelled as sent here.
      detail.direction = LoadMainString(Direction(database.Get()) == SMS_RECEIVED ? IDS_SMS_RECEIVED : IDS_SMS_SENT);
      ReadText(database.Get(), SMS_FIELD_NUMBER, &detail.number);
      ReadText(database.Get(), SMS_FIELD_TEXT, &detail.text);
      INT64 time = 0;
      // An unreadable time, or one outside the calendar, fails the whole selection; a missing
      // number or text only leaves that string empty.
      if (FAILED(database->GetInt64(SMS_FIELD_TIME, &time)) || !TimeText(time, &detail.time)) return E_FAIL;
      auto contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
      detail.name = ContactName(contacts.Get(), detail.number);
    } catch (...) {
      TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"CVantyxSMSView::SelectItem exception\r\n");
      return E_FAIL;
    }
  }
  // The sink sees the detail before it is moved into `out`.
  if (m_detailSink) m_detailSink(detail);
  if (m_pHost) m_pHost->SendToMainWindow(wm::DetailPane{true});
  if (out) *out = std::move(detail);
  return S_OK;
}

// The bin tab never allows copying, whatever the base rule says.
bool CVantyxSMSView::CanCopy() { return m_nCurrentTab != LONG(kBin) && CRecordView::CanCopy(); }

UINT CVantyxSMSView::ContextMenuOf(DWORD tab) const {
  // Tabs 0 to 2 share the SMS menu; the grid tab 3 and any tab past 6 get the edit menu.
  if (tab <= kOutbox) return IDR_POPUP_SMS;
  if (tab == kFavorites || tab == kFavorites + 1) return IDR_POPUP_FAVORITES;
  if (tab == kBin) return IDR_POPUP_SMS_BIN;
  return IDR_POPUP_EDIT;
}

const CRecordView::CommandStrings* CVantyxSMSView::Commands() const {
  // Built once; every call returns the same pointer, whose import callback handles each CSV
  // record.
  static const CommandStrings kCommands = {u"sms", 582, 683, 620, 623, FORMAT_KIND_SMS, 579, &ImportSmsCsvRecord};
  return &kCommands;
}
