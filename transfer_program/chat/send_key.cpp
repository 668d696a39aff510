#include "transfer_program/chat/send_key.h"

#include <vector>

#include "platform/desktop/registry_profile.h"

namespace {

platform::desktop::RegistryProfile InputProfile() { return platform::desktop::RegistryProfile(kSendKeyRoot); }

// The value's low byte when it holds four bytes at most, whatever its type.
bool ReadType(platform::desktop::IProfile& profile, bool* enter) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!profile.GetValue(kSendKeySection, kSendKeyValue, &type, &data) || data.size() > 4) return false;
  *enter = !data.empty() && data[0] != 0;
  return true;
}

}  // namespace

int32_t LoadSendKey() {
  auto profile = InputProfile();
  bool enter = false;
  if (ReadType(profile, &enter)) return enter ? kSendKeyEnter : kSendKeyCtrlEnter;
  // The key is looked at only when the value did not read (one open in the usual case).
  if (profile.HasSection(kSendKeySection)) return kSendKeyCtrlEnter;
  profile.WriteInt(kSendKeySection, kSendKeyValue, 1);
  return kSendKeyEnter;
}

bool ReadSendKey() {
  auto profile = InputProfile();
  bool enter = false;
  return ReadType(profile, &enter) && enter;
}

void WriteSendKey(uint32_t value) { InputProfile().WriteInt(kSendKeySection, kSendKeyValue, value); }

bool IsSendKeyPress(int32_t sendKey, bool sending, bool inputExists, const SendKeyPress& press) {
  if (!inputExists || sending || !press.isReturn || !press.inputHasFocus) return false;
  return sendKey != 0 || press.ctrlDown;
}
