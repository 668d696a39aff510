// The shared-files list without its widgets: the files the server keeps for a conversation,
// asked for page by page with function 15, listed with serial numbers, and the ticked ones
// handed to the chat window as receive jobs.
//
// Request: [{"fn":15,"friendid":"<id>","pageno":"<n>","pagesize":"<n>"}] (numbers as text).
// Answer: {"count": <files over all pages>, "files": [{"appcode", "filename" (Base64 of
// UTF-8), "length", "uuid", "md5", "ct", "clt"}, …], …}.
//
// The md5 text is a file's identity: a row whose md5 is listed already is not listed again
// (rows without one count as equal), and a ticked file that is a receive job already gives
// no second job. The model holds the chat window's side (page asked for, rows of the latest
// answer) and the list window's (paging, rows shown, serial numbers), which survives the
// window: a later opening carries on from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/json_sender.h"

struct SharedFileRecord {
  std::string appcode;
  std::string filename;  // Base64 of the UTF-8 name, as received
  std::string length;    // decimal bytes
  std::string uuid;
  std::string md5;
  std::string ct;   // seconds since 1970 in the first ten characters
  std::string clt;  // the time the server keeps the file until, the same way
  int32_t index = 0;
};

// One line of the list window.
struct SharedFileItem {
  std::u16string serial;  // the row's index, "%d"
  std::u16string name;    // the decoded name
  std::u16string size;    // the length text as received
  std::u16string days;    // whole days from ct to clt
  bool checked = false;
};

// A ticked file, for the chat window's incoming file list.
struct SharedFileArrival {
  std::string md5;
  std::string name;  // the decoded name, UTF-8
  int32_t jobId = 0;
  uint32_t size = 0;  // the leading number of the length text
};

// The chat window's receive side.
class ISharedFileJobs {
 public:
  virtual ~ISharedFileJobs() = default;
  // Empties the incoming and outgoing file lists, as before every batch of received files.
  virtual void ClearFileLists() = 0;
  virtual bool HasReceiveJob(const std::string& md5) const = 0;
  // The window's file counter, which then grows by one.
  virtual int32_t TakeFileNumber() = 0;
  // Appends the job to the receive jobs and the arrival to the incoming file list.
  virtual void AddReceiveJob(FileJob job, SharedFileArrival arrival) = 0;
  // The step after received files: panels for the incoming list.
  virtual void ShowReceivedFiles() = 0;
};

// What the list window's widgets are told.
class IShareListView {
 public:
  virtual ~IShareListView() = default;
  virtual void Opened() {}
  virtual void Closed() {}
  // The items, the total or the next-page button changed.
  virtual void Changed() {}
  virtual void ScrollToBottom() {}
};

// Whole days between the first ten characters of ct and clt, each read as atol reads them.
int32_t SharedFileDays(const std::string& ct, const std::string& clt);
// The rows of an answer, and its count (0 unless a JSON integer).
std::vector<SharedFileRecord> ParseSharedFileAnswer(const std::string& text, int32_t* total);

class ShareListModel {
 public:
  static constexpr int32_t kPageSize = 10;

  ShareListModel(IJsonSender& sender, ISharedFileJobs& jobs, std::u16string friendId);
  ShareListModel(const ShareListModel&) = delete;
  ShareListModel& operator=(const ShareListModel&) = delete;

  void SetView(IShareListView* view) { m_view = view; }

  // Chat window: button "文件记录": page 0 again, then the window opens when it is not open.
  void OnFileRecords();
  // WM_SHARED_FILE_LIST with lParam 1: the server's answer.
  void OnSharedFileAnswer(const std::string& text);

  // List window.
  void OnNextPage();
  void OnAgain();
  void SetChecked(size_t item, bool checked);
  // "确  定": the ticked rows become receive jobs; the window closes.
  void OnOk();
  // "取  消": the list is emptied; the window closes.
  void OnCancel();

  bool IsOpen() const { return m_bOpen; }
  bool NextEnabled() const { return m_nextEnabled; }
  std::u16string TotalText() const;
  const std::vector<SharedFileItem>& Items() const { return m_items; }
  int32_t PageNo() const { return m_nPageNo; }
  bool Appending() const { return m_bAppend; }
  const std::vector<SharedFileRecord>& Shown() const { return m_shown; }
  const std::vector<SharedFileRecord>& Chosen() const { return m_shareChosen; }

 private:
  bool RequestSharedFileList();
  void ShowSharedFileWnd();
  void AskPage(int32_t pageNo);
  void SetRecords(const std::vector<SharedFileRecord>& rows);
  void FillList();
  void AddChosenSharedFiles();

  IJsonSender& m_sender;
  ISharedFileJobs& m_jobs;
  IShareListView* m_view = nullptr;
  std::u16string m_strFriendId;

  // The chat window's side.
  int32_t m_nSharePageSize = kPageSize;
  int32_t m_nSharePageNo = 0;
  std::vector<SharedFileRecord> m_shareRows;
  std::vector<SharedFileRecord> m_shareChosen;

  // The list window's side.
  int32_t m_nPageNo = 0;
  int32_t m_nPageSize = kPageSize;
  std::vector<SharedFileRecord> m_chosen;
  bool m_bOpen = false;
  std::vector<SharedFileRecord> m_shown;
  std::vector<SharedFileRecord> m_page;
  int32_t m_nRows = 0;
  bool m_bAppend = false;
  int32_t m_nTotal = 0;
  bool m_nextEnabled = true;
  std::vector<SharedFileItem> m_items;
};
