#include "transfer_program/chat/send_key.h"

#include "platform/base/last_error.h"
#include "platform/reg/registry.h"

namespace {

using platform::RegistryKey;

// The value's low byte when it reads as four bytes at most.
bool ReadType(const RegistryKey& key, bool* enter) {
  DWORD type = 0;
  BYTE data[4] = {};
  DWORD size = sizeof(data);
  if (key.QueryValue(kSendKeyValue, &type, data, &size) != platform::ERROR_SUCCESS) return false;
  *enter = data[0] != 0;
  return true;
}

}  // namespace

int32_t LoadSendKey() {
  RegistryKey key;
  if (RegistryKey::CurrentUser().Open(kSendKeyPath, platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS) {
    RegistryKey created;
    if (RegistryKey::CurrentUser().Create(kSendKeyPath, platform::KEY_ALL_ACCESS, &created) == platform::ERROR_SUCCESS)
      created.SetDWord(kSendKeyValue, 1);
    return kSendKeyEnter;
  }
  bool enter = false;
  if (!ReadType(key, &enter)) return kSendKeyCtrlEnter;
  return enter ? kSendKeyEnter : kSendKeyCtrlEnter;
}

bool ReadSendKey() {
  RegistryKey key;
  if (RegistryKey::CurrentUser().Open(kSendKeyPath, platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS) return false;
  bool enter = false;
  return ReadType(key, &enter) && enter;
}

void WriteSendKey(uint32_t value) {
  RegistryKey key;
  if (RegistryKey::CurrentUser().Open(kSendKeyPath, platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS &&
      RegistryKey::CurrentUser().Create(kSendKeyPath, platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS)
    return;
  key.SetDWord(kSendKeyValue, value);
}

bool IsSendKeyPress(int32_t sendKey, bool sending, bool inputExists, const SendKeyPress& press) {
  if (!inputExists || sending || !press.isReturn || !press.inputHasFocus) return false;
  return sendKey != 0 || press.ctrlDown;
}
