// Message boxes and file pickers, behind a seam so tests answer them.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/types.h"

class QWidget;

namespace platform::ui {

// Buttons and icons of a message box, and its answers, with the original values.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

class IPrompt {
 public:
  virtual ~IPrompt() = default;
  // The button chosen (IDOK, IDCANCEL, IDYES, IDNO).
  virtual int MessageBox(QWidget* parent, const std::u16string& text, const std::u16string& caption, UINT type) = 0;
  // Filters in the original form "Text|*.csv|All files (*.*)|*.*||". Nothing when cancelled.
  virtual std::optional<std::u16string> OpenFile(QWidget* parent, const std::u16string& title,
                                                 const std::u16string& filter) = 0;
  virtual std::optional<std::u16string> SaveFile(QWidget* parent, const std::u16string& title,
                                                 const std::u16string& filter, const std::u16string& initialPath) = 0;
  // Several files in the order chosen; nothing when cancelled. By default one file through OpenFile.
  virtual std::optional<std::vector<std::u16string>> OpenFiles(QWidget* parent, const std::u16string& title,
                                                               const std::u16string& filter);
  virtual std::optional<std::u16string> PickFolder(QWidget* parent, const std::u16string& title,
                                                   const std::u16string& initialFolder) = 0;
  // A folder the user chose a file in outside the pickers (a wizard's file written there,
  // say): the next picker without a start of its own begins there.
  virtual void RememberFolder(const std::u16string& folder) = 0;
};

// Qt dialogs; the file dialogs are the kit's (folder_browse.h).
class QtPrompt final : public IPrompt {
 public:
  int MessageBox(QWidget* parent, const std::u16string& text, const std::u16string& caption, UINT type) override;
  std::optional<std::u16string> OpenFile(QWidget* parent, const std::u16string& title,
                                         const std::u16string& filter) override;
  std::optional<std::u16string> SaveFile(QWidget* parent, const std::u16string& title, const std::u16string& filter,
                                         const std::u16string& initialPath) override;
  std::optional<std::vector<std::u16string>> OpenFiles(QWidget* parent, const std::u16string& title,
                                                       const std::u16string& filter) override;
  std::optional<std::u16string> PickFolder(QWidget* parent, const std::u16string& title,
                                           const std::u16string& initialFolder) override;
  void RememberFolder(const std::u16string& folder) override { m_lastFolder = Q(folder); }

 private:
  static QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }
  // Where the last file dialog ended; the next one without a start of its own begins there.
  QString m_lastFolder;
};

// "Text|*.csv;*.txt|All|*.*||" -> "Text (*.csv *.txt);;All (*.*)".
QString FileFilterToQt(const std::u16string& filter);

}  // namespace platform::ui
