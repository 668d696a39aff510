// What the two transfer dialogs' controllers need: their window (a list of files with
// four columns, a progress bar, texts by control id, message boxes) and the manager's
// transfer operations. The controllers run on the user-interface thread; the transfer
// threads reach them only through progress posts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "transfer_program/lan/lan_transfer.h"

class CLanDeviceManager;

// The share of a file already moved: `bytes` of `size`, from 0 to 1 (0 for an empty file).
double SentFraction(uint64_t bytes, uint64_t size);
// A transfer's overall percent text ("%d%%", rounded down): `done` whole files of `count`
// and `bytes` of the `size` of the file under way, which counts at most whole; never
// above 100%. With no bytes, what the files done alone give. Empty without files.
std::u16string TransferPercentText(int count, int done, uint64_t bytes, uint32_t size);

// A dialog's window as its controller uses it.
class ITransferDialogWindow {
 public:
  virtual ~ITransferDialogWindow() = default;
  virtual void SetCaption(const std::u16string& text) = 0;
  // A text control by its id; peer texts are shown as plain text.
  virtual void SetControlText(int id, const std::u16string& text) = 0;
  virtual void SetProgressRange(int maximum) = 0;
  virtual void SetProgressPosition(int position) = 0;
  // Part of the way to the next position: `position` and `fraction` (0 to 1) of one more.
  virtual void SetProgressBetween(int position, double fraction) = 0;
  // Appends a row: number, name and size text (columns 0-2).
  virtual void AppendRow(const std::u16string& number, const std::u16string& name, const std::u16string& size) = 0;
  // A row past the end is ignored by the four below.
  virtual void SetCell(int row, int column, const std::u16string& text) = 0;
  virtual void TickRow(int row) = 0;
  virtual void UntickRow(int row) = 0;
  virtual void ScrollToRow(int row) = 0;
  // A message box owned by the dialog; the button chosen (platform/ui's IDYES and so on).
  virtual int MessageBox(const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  virtual void OpenFolder(const std::u16string& folder) = 0;
  // The dialog's work is over: the view is told to destroy it. Called once.
  virtual void End() = 0;
};

// The file under way has moved `bytes` of its `size`, with `done` of `count` files before it:
// the bar stands at done files and that share of one more, and the percent control
// `percentId` shows the same share of the whole (TransferPercentText). No bytes change
// nothing (a file's end is announced with 0 before the count moves on).
void ShowTransferProgress(ITransferDialogWindow& window, int percentId, int count, int done, uint64_t bytes,
                          uint32_t size);

// A file of the list is done: row `row` shows 100%, the bar stands at `done` files and the
// percent control `percentId` at their share of `count`; row `done` starts at 0.0%.
void ShowFileDone(ITransferDialogWindow& window, int row, int done, int count, int percentId);
// The same where the next row is `next` (files that failed are not among those done):
// `stored` false leaves row `row` as it shows (its failure) instead of 100%.
void ShowFileDone(ITransferDialogWindow& window, int row, bool stored, int done, int next, int count, int percentId);

// A dialog's message boxes and its one end. A box runs the loop that would destroy the
// dialog, so an end that comes while one of its boxes is open waits until the box closes.
class TransferDialogEnd {
 public:
  explicit TransferDialogEnd(ITransferDialogWindow& window) : m_window(window) {}
  // A box owned by the dialog, with the program's name as caption; the button chosen.
  int Box(const std::u16string& text, UINT type);
  // The dialog's work is over; later calls do nothing.
  void End();
  bool IsEnded() const { return m_bEnded; }

 private:
  ITransferDialogWindow& m_window;
  bool m_bEnded = false;
  int m_boxDepth = 0;
  bool m_bEndPending = false;
};

// The manager's transfer operations (CLanDeviceManager's, see lan_device_manager.h).
class ILanTransferEngine {
 public:
  virtual ~ILanTransferEngine() = default;
  virtual void SetPushFileList(const std::vector<std::u16string>& paths) = 0;
  virtual HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) = 0;
  virtual void StopPushToDevice(const std::u16string& address) = 0;
  virtual BOOL CanAnswerRequest(const std::u16string& address) = 0;
  virtual HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) = 0;
  virtual HRESULT SendRefuseResponse(const std::u16string& address) = 0;
  virtual std::u16string GetReceiveFolder() = 0;
};

// The engine of the program's one manager.
class LanManagerTransferEngine final : public ILanTransferEngine {
 public:
  explicit LanManagerTransferEngine(CLanDeviceManager& manager) : m_manager(manager) {}
  void SetPushFileList(const std::vector<std::u16string>& paths) override;
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) override;
  void StopPushToDevice(const std::u16string& address) override;
  BOOL CanAnswerRequest(const std::u16string& address) override;
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) override;
  HRESULT SendRefuseResponse(const std::u16string& address) override;
  std::u16string GetReceiveFolder() override;

 private:
  CLanDeviceManager& m_manager;
};

// The program's name, the caption of every box of the transfer dialogs.
inline constexpr char16_t kTransferBoxCaption[] = u"岚屿坊";
// Columns of both lists.
inline constexpr int kStateColumn = 3;
