// CPftsDlg: the progress dialog of one push through the sync service, "文件上传进度"
// (335 x 170 dialog units): the folder, the list of files with their state, the progress
// of files done, the counts, the status and the upload button.
//
// The dialog lives on the GUI thread (several may be open at once); its upload worker
// only posts WM_PFTS_PROGRESS and its notices through the message bus, so the dialog may
// wait for the worker (restart, close) without either blocking the other.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/message_bus.h"
#include "platform/ui/prompt.h"
#include "transfer_program/lan/offline_push.h"

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

class CPftsDlg : public QDialog {
  Q_OBJECT

 public:
  struct Setup {
    OfflinePushChoice files;
    std::u16string targetName;
    std::u16string targetId;  // "%d" of the device record's id
    std::string userName;     // the login's, UTF-8
    std::string password;
    SyncServiceTarget service;
    DWORD piecePauseMs = 100;
  };

  CPftsDlg(Setup setup, platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, QWidget* parent = nullptr);
  ~CPftsDlg() override;  // stops the worker

  // Places the dialog by the view's cascade offset (left of the main window) and adds 35
  // to it; the close takes the 35 back.
  void PlaceBy(QWidget* mainWindow, std::atomic<int>* cascadeOffset);

  // Command 1, "上 传".
  void OnUpload();
  // WM_PFTS_PROGRESS.
  LRESULT OnPftsProgress(const PftsProgress& progress);

  // What the dialog shows, for tests.
  QString StatusText() const;
  QString ButtonText() const;
  QString CountsText() const;
  QString PercentText() const;
  int ProgressValue() const;
  QString CellText(int row, int column) const;
  bool IsRowTicked(int row) const;
  bool IsUploading() const { return m_worker.IsRunning(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes like the close box.
  void reject() override { close(); }

 private:
  class Sink;
  void BuildControls();
  void FillRows();
  void SetCell(int row, int column, const QString& text);

  Setup m_setup;
  platform::ui::MessageBus& m_bus;
  platform::ui::IPrompt& m_prompt;
  platform::ui::TargetId m_target = 0;
  std::unique_ptr<Sink> m_sink;
  COfflinePushWorker m_worker;

  QLabel* m_folder = nullptr;
  QTableWidget* m_list = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_counts = nullptr;
  QLabel* m_percent = nullptr;
  QLabel* m_status = nullptr;
  QPushButton* m_upload = nullptr;

  bool m_bFirstPress = true;
  uint64_t m_uCurrentSize = 1;
  int m_nCurrentRow = 0;
  int m_nFilesDone = 0;
  int m_nFileCount = 0;
  std::atomic<int>* m_cascadeOffset = nullptr;
  bool m_bClosing = false;
};

// OnOfflinePushFile after the files were chosen: the checks (a failure shows its message
// with the error icon and pushes nothing), then a new dialog, shown and placed, that
// deletes itself when closed. Null when nothing is pushed.
CPftsDlg* StartOfflinePush(const std::vector<std::u16string>& chosenPaths, CPftsDlg::Setup setup,
                           platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, QWidget* mainWindow,
                           std::atomic<int>* cascadeOffset);
