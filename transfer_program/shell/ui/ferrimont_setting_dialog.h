// The file transfer program's settings sheet (caption 393, pages 352, 353 and 355): the
// account layer's sheet with the program's controls over the document's bound account,
// its messages captioned with the program's name. The sheet is centred on the screen.
//
// The frame's settings command:
//   if (ShowSettingSheet(frame, state, document, prompt, launch)) lanPart.SetInfoChanged();
#pragma once

#include <string>

#include "account/ui/setting_dialog.h"
#include "platform/desktop/launch.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"
#include "transfer_program/shell/parcelwing_account_host.h"

// The pages under the program's names.
using CDlgSettingSecurity = AccountSecurityPage;
using CSettingPublicPathDialog = AccountPublicPathPage;
using CDlgSettingMobile = AccountMobilePage;

// Runs the sheet modally over the bound account of `document` (may be null); true when OK
// closed it.
bool ShowSettingSheet(QWidget* parent, AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                      platform::desktop::ILaunch& launch);

// The pages' message boxes through the kit's prompt, captioned with the program's name.
class SettingMessagePrompt final : public IAccountPrompt {
 public:
  SettingMessagePrompt(platform::ui::IPrompt& prompt, QWidget* parent) : m_prompt(prompt), m_parent(parent) {}
  void ShowMessage(const std::u16string& text, UINT icon) override;

 private:
  platform::ui::IPrompt& m_prompt;
  QWidget* m_parent;
};

class CSettingDialog final : public AccountSettingSheet {
  Q_OBJECT

 public:
  // `treeRoot`: the top of the browse page's folder tree ("/" when empty).
  CSettingDialog(AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                 platform::desktop::ILaunch& launch, QWidget* parent = nullptr, const std::u16string& treeRoot = {});

 private:
  SettingMessagePrompt m_messages;
  ParcelwingAccountHost m_host;
  SettingSheetModel m_model;
};
