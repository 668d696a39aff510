// A chat window's file transfers: its job table with the workers, the file offer, the
// received files' panel actions and the transfer panel list docked right of the display.
// Everything runs on the window's thread; workers and the offer thread reach it only
// through queued bridges, which are cut before the threads are joined at teardown.
//
// The window hands it the messages of its transfers (OnMessage) and the server's answer to
// an offer (OnOfferAnswer); it posts its own requests through the window's post, so they
// are handled after the current message, like every posted window message.
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer_program/chat/file_offer.h"
#include "transfer_program/chat/file_server_client.h"
#include "transfer_program/chat/json_sender.h"
#include "transfer_program/chat/receive_actions.h"
#include "transfer_program/chat/share_list_model.h"
#include "transfer_program/chat/transfer_worker.h"
#include "transfer_program/chat/ui/transfer_panel_list.h"

class ChatSession;
class DisplayModel;
class MessagingSession;
class QTextEdit;
class QWidget;
class TransferBridge;
namespace platform::ui {
class IPrompt;
}  // namespace platform::ui
namespace platform::desktop {
class ILaunch;
}  // namespace platform::desktop

// The conversation's one JSON sender for the parts that count 0 as sent.
class SessionJsonSender final : public IJsonSender {
 public:
  explicit SessionJsonSender(ChatSession& session) : m_session(session) {}
  int SendJson(const std::string& text) override;

 private:
  ChatSession& m_session;
};

struct ChatTransfersSetup {
  QWidget* window = nullptr;       // the chat window, which the list docks into
  QTextEdit* display = nullptr;    // the conversation display (control 1054)
  QWidget* sendButton = nullptr;   // the send button (control 1028)
  std::u16string receiveFolder;
  FILE_SERVER_ACCESS fileServer;
  TRANSFER_PAUSES pauses;
  // The window's own post: handled later on its thread, then given back to OnMessage.
  std::function<void(const PackedMessage& message)> post;
  // WM_HISTORY_CLOSED 0 to the window, handled at once.
  std::function<void()> closeHistoryPane;
};

class ChatTransfers final : public QObject,
                            public ISharedFileJobs,
                            private IOfferWindow,
                            private IReceiveActionsHost {
  Q_OBJECT
 public:
  ChatTransfers(ChatSession& session, DisplayModel& display, MessagingSession& messaging,
                platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch, ChatTransfersSetup setup);
  // Cuts the bridges, then joins the offer threads and the workers.
  ~ChatTransfers() override;

  JobTable& Jobs() { return *m_jobs; }
  IJsonSender& JsonSender() { return m_sender; }
  // The docked list, or null.
  CTransferPanelList* PanelList() const { return m_list.data(); }
  bool CloseConfirmed() const { return m_closeConfirmed; }

  // Button 1060: close the history pane, choose files, show them, offer them.
  void OnSendFile();
  // WM_INPUT_FILES_DROPPED with the input box's dropped paths.
  void OnInputFilesDropped(const std::vector<std::u16string>& paths);
  // WM_UPLOAD_REQUEST kUploadOfferAnswer: the server's answer to an offer.
  void OnOfferAnswer(std::vector<FileJob> answer);
  // The window's messages of the transfers; false for any other message.
  bool OnMessage(const PackedMessage& message);
  // WM_TRANSFER_EVENT kTransferEventClose, kTransferEventKeep and kTransferEventUploadDone.
  void OnTransferEvent(const TransferEventMessage& event);
  // Every job stopped, both job lists and the incoming list emptied; the stored offers of
  // the receive jobs deleted.
  void StopAllTransfers();
  // Creates and docks the list on first use and hands it the file lists.
  void ShowTransferPanels();

  // The window's transfer hooks.
  bool ListInUse() const;
  // The close question; true when the list agreed to close.
  bool CloseList();
  std::u16string SaveFolder16() const;
  void ClearTransferLists();
  bool AllTransfersDone() { return m_jobs->AllJobsEnded(); }
  void AddReceivedFile(uint32_t messageId, const std::string& valueJson);

  // ISharedFileJobs (also the window's received-file hooks).
  void ClearFileLists() override { m_jobs->ClearFileLists(); }
  bool HasReceiveJob(const std::string& md5) const override { return m_jobs->HasReceiveJobWithMd5(md5); }
  int32_t TakeFileNumber() override { return m_jobs->NextJobId(); }
  void AddReceiveJob(FileJob job, SharedFileArrival arrival) override;
  void ShowReceivedFiles() override;

 private:
  // IOfferWindow
  std::optional<std::vector<std::u16string>> PickFiles() override;
  void ShowError(const std::u16string& text) override;
  bool SendJson(const std::string& text) override;
  bool SendStoredMessage(const std::string& text) override;
  // IReceiveActionsHost
  std::string SaveFolder() override;
  void ShowTransferLine(int64_t now, const std::u16string& body, const std::string* folderLink) override;
  void SendNoticeMessage(const std::string& receiver, const std::string& text, int64_t now) override;
  void MarkMessageReadById(int32_t friendId, int32_t messageId) override;
  void DeleteStoredMessage(int32_t messageId) override;
  void PostToSelf(const PackedMessage& message) override;

  void OnChatReport(const TRANSFER_REPORT& report);
  void OnPanelReport(const TRANSFER_REPORT& report);
  void OnUploadComplete(int32_t jobId);
  void CloseListWindow();
  void NotifyAll(const std::string& text, int64_t now);
  void StartOffer();

  ChatSession& m_session;
  DisplayModel& m_display;
  MessagingSession& m_messaging;
  platform::ui::IPrompt& m_prompt;
  platform::desktop::ILaunch& m_launch;
  const ChatTransfersSetup m_setup;
  const CHAT_PARTY m_party;
  SessionJsonSender m_sender;
  std::shared_ptr<TransferBridge> m_chatBridge;
  std::shared_ptr<TransferBridge> m_panelBridge;
  std::unique_ptr<JobTable> m_jobs;
  std::unique_ptr<CFileOffer> m_offer;
  std::unique_ptr<CReceiveActions> m_actions;
  QPointer<CTransferPanelList> m_list;
  bool m_closeConfirmed = false;
};
