// What the transfer panel list shows, without widgets: one panel per file a chat window
// sends or receives, its title, name, size, progress and buttons. Clicks become requests
// posted to the chat window; worker progress and notices change the panel of their job
// id. A view draws the panels and calls Click(); the model tells it what changed.
//
// One debounce serves every button of the list: a click less than a second after the last
// handled one is dropped. Texts from outside (names, notice texts) are shown as plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer_program/chat/file_entry.h"
#include "transfer_program/chat/transfer_reports.h"

enum class PanelButton { Cancel, Accept, SaveAs, Refuse, Send };

struct PanelControl {
  std::u16string text;
  bool visible = true;
  bool enabled = true;
};

struct TransferPanel {
  int32_t index = 0;  // from 1 within its direction
  int32_t jobId = 0;  // a finished upload's panel gets -1000 and takes nothing more
  bool receive = false;
  std::u16string title;
  std::u16string name;
  std::u16string size;
  std::u16string percent = u"0%";
  int bar = 0;  // 0 to 100
  PanelControl cancel;
  PanelControl accept;  // received files: accept, later pause and resume
  PanelControl saveAs;
  PanelControl refuse;
  PanelControl send;   // sent files: pause, resume and send again
  bool statusVisible = false;  // sent files: "正在处理文件..." until the offer is out
};

// "1023 B", "1.00 KB", "1024.00 KB", "1.00 MB", "1.00 GB".
std::u16string PanelSizeText(uint32_t size);

// What the panel list needs of its surroundings.
class IPanelListHost {
 public:
  virtual ~IPanelListHost() = default;
  // Requests to the chat window (transfer_messages.h), posted.
  virtual void PostToOwner(const PackedMessage& message) = 0;
  // WM_TRANSFER_EVENT kTransferEventClose or kTransferEventKeep, handled before the call returns.
  virtual void SendTransferEvent(uintptr_t event) = 0;
  // The close question; true for Yes.
  virtual bool AskClose(const std::u16string& text, const std::u16string& caption) = 0;
  // The folder browser; nothing when cancelled.
  virtual std::optional<std::u16string> PickFolder(const std::u16string& title, const std::u16string& initial) = 0;
  // The view: panels from `first` on were added, or one panel changed.
  virtual void PanelsAdded(size_t first) = 0;
  virtual void PanelChanged(size_t index) = 0;
};

class PanelListModel {
 public:
  PanelListModel(IPanelListHost& host, std::u16string receiveFolder);

  bool Open() const { return m_open; }
  void SetOpen(bool open) { m_open = open; }
  const std::vector<TransferPanel>& Panels() const { return m_panels; }

  // append false: the list becomes a copy; true: the entries are appended, except a sent
  // file whose path and size are listed already.
  void MergeSendFiles(const std::vector<FileEntry>& files, bool append);
  void MergeReceiveFiles(const std::vector<FileEntry>& files, bool append);
  // WM_TRANSFER_NEW_PANELS: the files of that direction not shown yet.
  void OnNewPanels(TransferDirection direction);

  // A report of a worker, the offer or a job starter (progress or notice).
  void OnReport(const TRANSFER_REPORT& report);
  void OnProgress(bool upload, int32_t jobId, LONG value);
  void OnNotice(uintptr_t code, int32_t jobId, const std::string* text);

  // A click on a button of panel `index`; `now` is the tick count in milliseconds.
  void Click(size_t index, PanelButton button, DWORD now);

  // The close question (also when the chat window closes).
  void Close();
  void ClearPanels();
  // The save folder as UTF-8.
  std::string GetSaveFolder() const;

 private:
  void AddPanel(int32_t index, const FileEntry& entry, bool receive);
  TransferPanel* FindPanel(int32_t jobId, size_t* index);
  void Post(const PackedMessage& message) { m_host.PostToOwner(message); }

  IPanelListHost& m_host;
  const std::u16string m_receiveFolder;
  bool m_open = false;
  std::vector<FileEntry> m_sendFiles;
  std::vector<FileEntry> m_recvFiles;
  size_t m_sendShown = 0;
  size_t m_recvShown = 0;
  std::vector<TransferPanel> m_panels;
  std::u16string m_saveFolder;
  bool m_clickArmed = false;
  DWORD m_lastClick = 0;
};
