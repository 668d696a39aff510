// The send key of the chat windows: the user's "type" value in section "Input" of the profile
// rooted at "Software\IM\Settings" (HKEY_CURRENT_USER\Software\IM\Settings\Input, REG_DWORD;
// its lowest byte nonzero: Enter sends, else Ctrl+Enter sends), and the rule that tells a key
// press that sends.
#pragma once

#include <cstdint>

constexpr char16_t kSendKeyRoot[] = u"Software\\IM\\Settings";
constexpr char16_t kSendKeySection[] = u"Input";
constexpr char16_t kSendKeyValue[] = u"type";
constexpr int32_t kSendKeyEnter = 1;
constexpr int32_t kSendKeyCtrlEnter = 0;

// At a window's construction: a missing key is created with "type" 1 and gives Enter; a key
// whose value cannot be read gives Ctrl+Enter and is left as it is.
int32_t LoadSendKey();
// True when "type" is read and counts as Enter. Writes nothing.
bool ReadSendKey();
// "type" written as REG_DWORD, the key created when missing.
void WriteSendKey(uint32_t value);

// A key press the window's thread takes from its queue.
struct SendKeyPress {
  bool isReturn = false;      // VK_RETURN
  bool ctrlDown = false;      // left or right Ctrl held
  bool inputHasFocus = false; // the focus is on the input box
};
// True when the press sends: not while a send runs; Enter mode sends on Return in the
// input box whatever else is held, Ctrl+Enter mode only with a Ctrl key held.
bool IsSendKeyPress(int32_t sendKey, bool sending, bool inputExists, const SendKeyPress& press);
