/*
 * Drives the shared-files list. It sends function-15 page requests, parses the answers into
 * records, and keeps both the chat window's paging and the list window's rows. FillList turns a
 * page into items, skipping md5 values already shown and numbering the rest with m_nRows.
 * OnNextPage and OnAgain choose between appending and replacing. OnOk maps the ticked serials back
 * to shown records and hands them to ISharedFileJobs as receive jobs.
 */
#include "transfer_program/chat/share_list_model.h"

#include <algorithm>
#include <utility>

#include "common/text/base64.h"
#include "platform/base/format.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

constexpr int32_t kSecondsPerDay = 86400;

std::string StringMember(const Json::Value& object, const char* key) {
  const Json::Value& value = object[key];
  return value.isString() ? value.asString() : std::string();
}

}  // namespace

int32_t SharedFileDays(const std::string& ct, const std::string& clt) {
  // The difference is divided by 86400 and truncated toward zero. For example, 1000000000 to
  // 1000259200 is 259200 s, which gives 3 days. A clt before ct gives a negative count.
  const int64_t seconds = int64_t(LeadingInteger(clt.substr(0, 10))) - int64_t(LeadingInteger(ct.substr(0, 10)));
  return int32_t(seconds / kSecondsPerDay);
}

std::vector<SharedFileRecord> ParseSharedFileAnswer(const std::string& text, int32_t* total) {
  std::vector<SharedFileRecord> rows;
  *total = 0;
  Json::Value root;
  if (!ReadJson(text, &root) || !root.isObject()) return rows;
  // A count that is missing or not an integer leaves *total at 0.
  if (root.isMember("count") && IsJsonInteger(root["count"])) *total = JsonIntegerToInt32(root["count"]);
  const Json::Value& files = root["files"];
  if (!files.isArray()) return rows;
  for (const Json::Value& file : files) {
    // Entries that are not objects are skipped, and members that are missing or not strings become
    // "".
    if (!file.isObject()) continue;
    SharedFileRecord row;
    row.appcode = StringMember(file, "appcode");
    row.filename = StringMember(file, "filename");
    row.length = StringMember(file, "length");
    row.uuid = StringMember(file, "uuid");
    row.md5 = StringMember(file, "md5");
    row.ct = StringMember(file, "ct");
    row.clt = StringMember(file, "clt");
    rows.push_back(std::move(row));
  }
  return rows;
}

ShareListModel::ShareListModel(IJsonSender& sender, ISharedFileJobs& jobs, std::u16string friendId)
    : m_sender(sender), m_jobs(jobs), m_strFriendId(std::move(friendId)) {}

void ShareListModel::OnFileRecords() {
  m_nSharePageNo = 0;
  m_nSharePageSize = kPageSize;
  RequestSharedFileList();
  // The request goes out whether or not the window is open; an open window is not reset.
  if (!m_bOpen) ShowSharedFileWnd();
}

bool ShareListModel::RequestSharedFileList() {
  Json::Value request(Json::objectValue);
  request["fn"] = 15;
  request["friendid"] = WideToUtf8(m_strFriendId);
  request["pageno"] = std::to_string(m_nSharePageNo);
  request["pagesize"] = std::to_string(m_nSharePageSize);
  Json::Value frame(Json::arrayValue);
  frame.append(request);
  return m_sender.SendJson(WriteJson(frame)) == 0;
}

void ShareListModel::ShowSharedFileWnd() {
  m_bOpen = true;
  m_nPageNo = m_nSharePageNo;
  m_nPageSize = m_nSharePageSize;
  // A new window: an empty list, "下一页" enabled.
  m_shown.clear();
  m_items.clear();
  m_nextEnabled = true;
  if (m_view) m_view->Opened();
}

void ShareListModel::OnSharedFileAnswer(const std::string& text) {
  m_shareRows.clear();
  int32_t total = 0;
  m_shareRows = ParseSharedFileAnswer(text, &total);
  // The rows are kept even while the window is closed. The total and the list change only while it
  // is open.
  if (!m_bOpen) return;
  m_nTotal = total;
  SetRecords(m_shareRows);
}

void ShareListModel::SetRecords(const std::vector<SharedFileRecord>& rows) {
  m_page = rows;
  FillList();
}

std::u16string ShareListModel::TotalText() const {
  return platform::Format(u"总数： %d", m_nTotal);
}

void ShareListModel::FillList() {
  // In append mode earlier items and m_shown stay, so a row already shown on an earlier page is
  // skipped.
  if (!m_bAppend) {
    m_items.clear();
    m_nRows = 0;
    m_shown.clear();
  }
  for (SharedFileRecord& row : m_page) {
    // Each new row is compared with every shown row. Two rows with an empty md5 count as equal, so
    // only the first one is listed.
    const bool listed = std::any_of(m_shown.begin(), m_shown.end(),
                                    [&](const SharedFileRecord& shown) { return shown.md5 == row.md5; });
    if (listed) continue;
    // The serial is the running count m_nRows, and OnOk finds the record again by it.
    row.index = m_nRows;
    m_shown.push_back(row);
    // The row is decoded after the copy into m_shown, so m_shown keeps the Base64 name that
    // AddChosenSharedFiles decodes.
    row.filename = Base64Decode(row.filename);
    SharedFileItem item;
    item.serial = platform::Format(u"%d", row.index);
    item.name = Utf8ToWide(row.filename);
    item.size = Utf8ToWide(row.length);
    item.days = platform::Format(u"%ld", SharedFileDays(row.ct, row.clt));
    // An opening that adds pages below an empty list still counts on from the former rows.
    const size_t at = std::min(size_t(m_nRows), m_items.size());
    m_items.insert(m_items.begin() + ptrdiff_t(at), std::move(item));
    ++m_nRows;
  }
  if (m_view) {
    m_view->Changed();
    m_view->ScrollToBottom();
  }
}

void ShareListModel::AskPage(int32_t pageNo) {
  m_nSharePageNo = pageNo;
  RequestSharedFileList();
}

void ShareListModel::OnNextPage() {
  const int32_t n = m_nPageNo + 1;
  // Computed in 64 bits so a large page number times the page size cannot overflow. For example,
  // with size 10 and a total of 25: n=2 gives 20 ≤ 25 and asks for the page, while n=3 gives 30 >
  // 25, asks nothing and disables the button.
  const int64_t asked = int64_t(n) * m_nPageSize;
  if (asked <= m_nTotal) {
    m_bAppend = true;
    m_nPageNo = n;
    AskPage(n);
  }
  // When asked equals the total, the page is still asked for and the button is disabled at the
  // same time.
  if (asked >= m_nTotal) m_nextEnabled = false;
  if (m_view) m_view->Changed();
}

void ShareListModel::OnAgain() {
  m_bAppend = false;
  m_nPageNo = 0;
  AskPage(0);
  m_nextEnabled = true;
  if (m_view) m_view->Changed();
}

void ShareListModel::SetChecked(size_t item, bool checked) {
  if (item < m_items.size()) m_items[item].checked = checked;
}

void ShareListModel::OnOk() {
  m_chosen.clear();
  for (const SharedFileItem& item : m_items) {
    if (!item.checked) continue;
    // The serial text is read back as a number, and every shown record with that index is chosen.
    const int32_t index = SaturatingAtoi(WideToUtf8(item.serial));
    for (const SharedFileRecord& row : m_shown)
      if (row.index == index) m_chosen.push_back(row);
  }
  if (!m_chosen.empty()) {
    // The choice is copied to the chat window's side only when something was ticked; the window
    // closes either way.
    m_shareChosen = m_chosen;
    AddChosenSharedFiles();
    m_jobs.ShowReceivedFiles();
  }
  m_bOpen = false;
  m_items.clear();
  if (m_view) m_view->Closed();
}

void ShareListModel::OnCancel() {
  m_bOpen = false;
  m_nRows = 0;
  m_page.clear();
  m_shown.clear();
  m_items.clear();
  if (m_view) m_view->Closed();
}

void ShareListModel::AddChosenSharedFiles() {
  // Both file lists are emptied before the batch, as before any batch of received files.
  m_jobs.ClearFileLists();
  for (const SharedFileRecord& row : m_shareChosen) {
    // A file whose md5 is already a receive job gives no second job.
    if (m_jobs.HasReceiveJob(row.md5)) continue;
    const int32_t number = m_jobs.TakeFileNumber();
    FileJob job;
    job.fileName = Base64Decode(row.filename);
    job.offeredName = job.fileName;
    job.length = row.length;
    job.md5 = row.md5;
    job.uuid = row.uuid;
    job.appcode = row.appcode;
    job.messageId = -1;
    job.jobId = number;
    SharedFileArrival arrival;
    arrival.md5 = row.md5;
    arrival.name = job.fileName;
    arrival.jobId = number;
    // The size is the leading number of the length text, truncated to 32 bits.
    arrival.size = uint32_t(LeadingInteger(row.length));
    m_jobs.AddReceiveJob(std::move(job), std::move(arrival));
  }
}
