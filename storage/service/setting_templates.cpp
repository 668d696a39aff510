/*
 * Serves the two setting-document texts from an in-code table keyed by the IDS_ identifiers. It
 * formats the manager text by filling its single %s with a version.
 */
#include "storage/service/setting_templates.h"

#include "platform/base/format.h"

namespace {

constexpr const WCHAR* kAccountTemplate =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><account><email/><password/><computer_mac/><vnq_box/>"
    u"<login_accesscode/><contact_version/><aclive_frequence>20000</aclive_frequence></account><shared><folders/>"
    u"<drivers/></shared><storages/><phones/></setting>";

constexpr const WCHAR* kManagerTemplate =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><version>%s</version><storages id_max=\"0\" /></setting>";

}  // namespace

const WCHAR* GetStorageString(UINT id) {
  switch (id) {
    case IDS_ACCOUNT_SETTING_TEMPLATE: return kAccountTemplate;
    case IDS_MANAGER_SETTING_TEMPLATE: return kManagerTemplate;
    default: return nullptr;
  }
}

// A null version is formatted as empty text, which leaves the version element empty; the
// template's one %s takes the string.
std::u16string FormatManagerSettingTemplate(const WCHAR* version) {
  return platform::Format(kManagerTemplate, version ? version : u"");
}
