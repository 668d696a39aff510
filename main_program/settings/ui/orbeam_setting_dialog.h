// CSettingDialog: the main program's "用户设置" sheet (caption 393), the account layer's
// sheet with the main program's controls over the logged-in account of its document.
#pragma once

#include <string>

#include "account/ui/setting_dialog.h"
#include "main_program/settings/orbeam_setting_pages.h"
#include "main_program/startup/orbeam_account_host.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/desktop/launch.h"
#include "platform/ui/prompt.h"

class CSettingDialog final : public AccountSettingSheet {
  Q_OBJECT

 public:
  // `treeRoot`: the top of the browse page's folder tree ("/" when empty).
  CSettingDialog(CVantyxDoc& document, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                 QWidget* parent = nullptr, const std::u16string& treeRoot = {});

 private:
  QtMessagePrompt m_messages;
  OrbeamAccountDocument m_document;
  OrbeamAccountHost m_host;
  SettingSheetModel m_model;
};
