/*
 * Sets up the program's settings sheet from one layout of string-table and control numbers.
 * Messages from the pages go through SettingMessagePrompt with the program's name as the caption.
 * ShowSettingSheet runs the sheet modally.
 */
#include "transfer_program/shell/ui/ferrimont_setting_dialog.h"

namespace {

constexpr WCHAR kProgramName[] = u"岚屿坊";

constexpr SettingSheetLayout kLayout = {
    .stringTable = "parcelwing", .program = platform::ui::Program::Parcelwing, .pageTitle = 1065,
    .securitySections = {1066, 1068, 1073}, .displayName = 1070, .computerName = 1072, .accessPassword = 1078,
    .autoLogin = 1067, .changePassword = 1027, .browseSections = {1067, 1066}, .openAll = 1072, .chooseFolders = 1071,
    .folderTree = 1074, .folderList = 1075, .addFolder = 1027, .removeFolder = 1028, .advancedSections = {1068, 1069},
    .serial = 1079, .receiveFolder = 1080};

}  // namespace

void SettingMessagePrompt::ShowMessage(const std::u16string& text, UINT icon) {
  // Every message has only an OK button; the caller chooses the icon.
  m_prompt.MessageBox(m_parent, text, kProgramName, platform::ui::MB_OK | icon);
}

CSettingDialog::CSettingDialog(AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                               platform::desktop::ILaunch& launch, QWidget* parent, const std::u16string& treeRoot)
    : AccountSettingSheet(kLayout, parent), m_messages(prompt, this), m_host(state, m_messages), m_model(document, m_host) {
  AddPages(m_model, prompt, launch, treeRoot);
}

bool ShowSettingSheet(QWidget* parent, AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                      platform::desktop::ILaunch& launch) {
  CSettingDialog sheet(state, document, prompt, launch, parent);
  // True only when the sheet is closed with OK.
  return sheet.exec() == QDialog::Accepted;
}
