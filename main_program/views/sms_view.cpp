#include "main_program/views/sms_view.h"

#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/record_import.h"
#include "main_program/views/view_commands.h"
#include "platform/base/wstr.h"

using platform::ComPtr;
namespace desktop = platform::desktop;

namespace {

const DataViewColumn kSmsColumns[] = {
    {SMS_FIELD_DIRECTION, 0, nullptr, 20, 0, 0},
    {SMS_FIELD_NUMBER, 1, u"手机号码", 130, 0, 0},
    {SMS_COLUMN_NAME, 1, u"联系人姓名", 70, 0, 0},
    {SMS_FIELD_TIME, 1, u"时间", 150, 0, 0},
    {SMS_FIELD_TEXT, 1, u"内容", 380, 0, 0},
};

constexpr DWORD kInbox = 1, kOutbox = 2, kFavorites = 4, kBin = 6;

// The direction: 1 received, 0 sent, -1 missing or empty.
int Received(IDataBaseReadOnly* database) {
  std::u16string direction;
  if (!CRecordView::ReadText(database, SMS_FIELD_DIRECTION, &direction)) return -1;
  return platform::IEquals(direction, u"R") ? 1 : 0;
}

}  // namespace

const RecordViewTraits CVantyxSMSView::kTraits = {
    DOC_SOURCE_SMS, 1, 7, 3, kFavorites, kBin, SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT, SMS_FIELD_TIME,
    SMS_FIELD_FOLDER, SMS_FIELD_FLAGS, 0, SMS_COLUMN_NAME, kSmsColumns, 5, SMS_FIELD_TIME, true,
};

CVantyxSMSView::CVantyxSMSView(IDataViewDocument* doc) : CRecordView(doc, kTraits) {
  m_pszClassName = u"CVantyxSMSView";
}

bool CVantyxSMSView::TabKeeps(DWORD tab, IDataBaseReadOnly* database, bool hasFolder, LONG folder, bool marked) {
  switch (tab) {
    case kInbox: return Received(database) == 1;
    case kOutbox: return Received(database) == 0;
    case kFavorites:
    case kFavorites + 1: return hasFolder && folder == m_nFavoritesFolder;
    default: return !hasFolder || marked;
  }
}

int CVantyxSMSView::KindImage(IDataBaseReadOnly* database) {
  const int received = Received(database);
  return received < 0 ? -1 : (received ? 2 : 1);
}

HRESULT CVantyxSMSView::GroupRow(IDataBaseReadOnly* database, const std::u16string& timeText, DataViewGridRow* row) {
  row->name = timeText;
  ReadText(database, SMS_FIELD_TEXT, &row->value);
  row->image = Received(database) == 1 ? 2 : 1;
  return S_OK;
}

void CVantyxSMSView::OnCreatingTabs() {
  if (m_pHost) m_pHost->SendToMainWindow(desktop::WM_HIDE_DETAIL_PANE, 0);
}

void CVantyxSMSView::OnUpdate(intptr_t hint) {
  if (hint != DOC_HINT_FILTER && hint != DOC_HINT_CONTACT) return;
  ReloadAll();
  if (m_pHost) m_pHost->SendToMainWindow(desktop::WM_HIDE_DETAIL_PANE, 0);
}

LRESULT CVantyxSMSView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CRecordView::OnMessage(msg, wParam, lParam);
  if (msg == desktop::WM_DATA_VIEW_SELECT_TAB && result == 1 && m_pHost)
    m_pHost->SendToMainWindow(desktop::WM_HIDE_DETAIL_PANE, 0);
  return result;
}

HRESULT CVantyxSMSView::SelectItem(DWORD tab, DWORD row, SmsDetail* out) {
  SmsDetail detail;
  {
    platform::AutoLock views(m_pDoc->ViewsLock());
    CDocStorageLock storage(m_pDoc, 1);
    try {
      auto database = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(m_dwDataType));
      if (!database) return E_FAIL;
      const LONG record = RecordOfRow(tab, row);
      if (record < 0) return E_FAIL;
      HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, record);
      if (FAILED(hr)) return hr;
      detail.direction = LoadMainString(Received(database.Get()) == 1 ? IDS_SMS_RECEIVED : IDS_SMS_SENT);
      ReadText(database.Get(), SMS_FIELD_NUMBER, &detail.number);
      ReadText(database.Get(), SMS_FIELD_TEXT, &detail.text);
      INT64 time = 0;
      if (FAILED(database->GetInt64(SMS_FIELD_TIME, &time)) || !TimeText(time, &detail.time)) return E_FAIL;
      auto contacts = ComPtr<IDataBase>::Attach(m_pDoc->GetDataSource(DOC_SOURCE_CONTACT));
      detail.name = ContactName(contacts.Get(), detail.number);
    } catch (...) {
      TraceOutput(TRACE_LOGFILE | TRACE_DEBUGGER, TRACE_LEVEL_ALWAYS, u"CVantyxSMSView::SelectItem exception\r\n");
      return E_FAIL;
    }
  }
  if (m_detailSink) m_detailSink(detail);
  if (m_pHost) m_pHost->SendToMainWindow(desktop::WM_SHOW_DETAIL_PANE, 0);
  if (out) *out = std::move(detail);
  return S_OK;
}

bool CVantyxSMSView::CanCopy() { return m_nCurrentTab != LONG(kBin) && CRecordView::CanCopy(); }

UINT CVantyxSMSView::ContextMenuOf(DWORD tab) const {
  if (tab <= kOutbox) return IDR_POPUP_SMS;
  if (tab == kFavorites || tab == kFavorites + 1) return IDR_POPUP_FAVORITES;
  if (tab == kBin) return IDR_POPUP_SMS_BIN;
  return IDR_POPUP_EDIT;
}

const CRecordView::CommandStrings* CVantyxSMSView::Commands() const {
  static const CommandStrings kCommands = {u"sms", 582, 683, 620, 623, FORMAT_KIND_SMS, 579, &ImportSmsCsvRecord};
  return &kCommands;
}
