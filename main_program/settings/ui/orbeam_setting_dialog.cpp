/*
 * Builds the main program's settings sheet from a fixed layout of control identifiers and connects
 * the sheet's pages to a settings model over the document.
 */
#include "main_program/settings/ui/orbeam_setting_dialog.h"

namespace {

// Resource identifiers of the sheet's strings and controls, handed to the base sheet.
constexpr SettingSheetLayout kLayout = {
    .stringTable = "orbeam", .program = platform::ui::Program::Orbeam, .pageTitle = 1029,
    .securitySections = {1081, 1102, 1103}, .displayName = 1013, .computerName = 1007, .accessPassword = 1166,
    .autoLogin = 1042, .changePassword = 1043, .browseSections = {1104, 1105}, .openAll = 1040, .chooseFolders = 1041,
    .folderTree = 1024, .folderList = 1025, .addFolder = 1027, .removeFolder = 1028, .advancedSections = {1102, 1108},
    .serial = 1066, .receiveFolder = 1079};

}  // namespace

CSettingDialog::CSettingDialog(CVantyxDoc& document, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                               QWidget* parent, const std::u16string& treeRoot)
    : AccountSettingSheet(kLayout, parent),
      m_messages(prompt, this),
      m_document(document),
      m_host(m_messages),
      m_model(&m_document, m_host) {
  // Pages are added only once the model is fully built.
  AddPages(m_model, prompt, launch, treeRoot);
}
