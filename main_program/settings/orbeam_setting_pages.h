// The main program's side of the settings sheet (the sheet's pages are the account layer's,
// account/setting_pages.h): its document behind the pages' port, and the pages only the
// main program has: "同步设置" (not in the sheet), whose buttons switch the computer's
// synchronisation, and the phone's unlinking. They reach the account storage through the
// document; readers lock with 1, writers with 6, and no lock is held across a web post or
// a message box.
#pragma once

#include <string>
#include <vector>

#include "account/account_document.h"
#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"

class CVantyxDoc;

// CVantyxDoc as the settings pages' document: the logged-in account is bound before any
// page opens, and its shared folders are the document's public paths.
class OrbeamAccountDocument final : public IAccountDocument {
 public:
  explicit OrbeamAccountDocument(CVantyxDoc& document) : m_document(document) {}

  bool BindAccount() override { return true; }
  IServiceStorage* GetStorage() override;
  HRESULT LockStorage(StorageLockMode mode) override;
  HRESULT UnlockStorage(StorageLockMode mode) override;
  HRESULT GetSharedFolders(WCHAR*** paths, DWORD* count) override;
  HRESULT DisableAllSharedFolders() override;
  HRESULT AddSharedFolder(const WCHAR* path) override;

 private:
  CVantyxDoc& m_document;
};

// "同步设置".
class SynchronizeSettings final {
 public:
  struct Schedule {
    UINT stringId;
    int minutes;
  };
  static const std::vector<Schedule>& Schedules();

  SynchronizeSettings(CVantyxDoc& document, IMessagePrompt& prompt) : m_document(document), m_prompt(prompt) {}
  SynchronizeSettings(const SynchronizeSettings&) = delete;
  SynchronizeSettings& operator=(const SynchronizeSettings&) = delete;

  void Load();
  void UpdateSyncButtons();
  // Posts enable (COMPUTER_SYNC_OFF) or disable (COMPUTER_SYNC_ON); on success flips the
  // state and stores it.
  void ToggleComputerSync();

  bool m_changed = false;
  std::u16string m_downloadFolder;
  bool m_logContact = false;
  bool m_logSms = false;
  bool m_logCall = false;
  // Whether the account synchronises to this computer: what the buttons offer.
  enum : int { COMPUTER_SYNC_OFF = 1, COMPUTER_SYNC_ON = 2 };
  int m_state = COMPUTER_SYNC_OFF;
  int m_interval = 0;
  int m_schedule = 0;  // the entry of m_interval
  bool m_allowEnabled = true;
  bool m_stopEnabled = false;

 private:
  CVantyxDoc& m_document;
  IMessagePrompt& m_prompt;
};

// Unlinks the phone with that device identifier: "解除关联手机成功！" or "...失败！".
HRESULT UnlinkPhone(CVantyxDoc& document, IMessagePrompt& prompt, const std::u16string& deviceId);
