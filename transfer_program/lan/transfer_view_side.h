// The main view's side of direct transfer: what it checks before a push, the size texts
// of both dialogs' lists, the rows of an incoming offer and the placement of the transfer
// dialogs. Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "transfer_program/lan/lan_transfer.h"

// The view's transfer-dialog messages; wParam names the dialog.
constexpr UINT WM_PUSH_DIALOG_CREATE = 0x5FE;
constexpr UINT WM_PUSH_DIALOG_DESTROY = 0x5FF;
constexpr UINT WM_RECEIVE_DIALOG_CREATE = 0x600;
constexpr UINT WM_RECEIVE_DIALOG_DESTROY = 0x601;

// WM_PUSH_DIALOG_DESTROY and WM_RECEIVE_DIALOG_DESTROY: wParam the dialog's number, lParam 1.
struct TransferDialogDestroy {
  UINT msg = WM_PUSH_DIALOG_DESTROY;
  WPARAM dialog = 0;
  PackedMessage Pack() const { return {msg, dialog, 1}; }
  static TransferDialogDestroy Unpack(UINT msg, WPARAM wParam, LPARAM) { return {msg, wParam}; }
};

// "%d B" below 1024, then KB, MB and GB with two decimals.
std::u16string FormatFileSizeText(uint64_t size);

// Opens the file for reading, existing only, with no sharing: S_OK and its size, or
// E_FAIL (another opener holds it, or it is missing or unreadable).
HRESULT ProbeFileSize(const std::u16string& path, uint64_t* size);

// The files of a push as the picker gave them (absolute paths, in its order).
struct PushChoice {
  std::u16string folder;              // the first accepted path's folder
  std::vector<std::u16string> names;  // without folder
  std::u16string failedName;          // the file that could not be opened, when one could not
};
// Splits and checks the chosen paths. S_OK with at least one name; S_FALSE when nothing
// was chosen; E_FAIL at the first file that cannot be opened exclusively (nothing is
// pushed then, not even the names accepted before it).
HRESULT CheckPushFiles(const std::vector<std::u16string>& paths, PushChoice* choice);
// The message for a file that cannot be pushed.
std::u16string FileInUseText(const std::u16string& name);

// One row of a transfer dialog's list.
struct offered_file_tag {
  std::u16string number;  // from 1
  std::u16string name;
  std::u16string sizeText;
  std::u16string senderName;
  std::u16string address;
};

// The rows of an incoming offer. 1 for a null list (nothing changes), else 0; the rows
// are replaced, and an empty list leaves them empty.
LRESULT BuildIncomingFileRows(const LanOfferList* offers, std::vector<offered_file_tag>* rows);

// Rows of a push: number, name and the size of the file in the folder (0 B when it does
// not open).
std::vector<offered_file_tag> BuildPushFileRows(const std::u16string& folder,
                                                const std::vector<std::u16string>& names);

// The offset of the next transfer dialog: each one shown moves the next 35 px right and
// down, each one destroyed moves it back, never below 0. GUI thread only.
class DialogCascade {
 public:
  static constexpr int kStep = 35;
  // The offset for the dialog being shown, then one step further.
  int Take() {
    const int offset = m_offset;
    m_offset += kStep;
    return offset;
  }
  void Give() {
    m_offset -= kStep;
    if (m_offset < 0) m_offset = 0;
  }
  int Offset() const { return m_offset; }

 private:
  int m_offset = 0;
};
