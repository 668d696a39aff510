// Where received files go. Every name that arrives from a device becomes one path
// component of its own, and files are made below a handle of the receive folder:
//
//   <receive folder>/<sender>/<name>
//
// The receive folder and the sender's folder are opened O_DIRECTORY|O_NOFOLLOW and all
// else happens relative to them. What a user receives is the user's alone: the shared
// receive folder (<common documents>/Vantyx/岚屿坊文件接收) is root's, made by the install
// (3770: group-writable and sticky) and taken only as it made it (app_data_folder.h), never
// made here; a receive folder of the user's choosing is taken only when it is the user's own
// or root's, and made the user's own (0700) when missing. No other member owns a folder
// above what the user receives, so none can rename it away or close it. The sender's folder
// in it is the receiving user's (0700; another user's folder at its name is refused, and
// ChooseSenderFolder picks one of the user's own next to it) and each file is 0600. A file is written to a partial made new
// (platform::ReceivedFile), made durable at its end and renamed without replacing anything
// to its name, or when that is taken to the first free "stem(N).ext", N from 0 to 9999. Nothing that lies in the
// folders is ever opened, followed or replaced, and a file that is not finished leaves
// nothing behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/types.h"
#include "platform/fs/received_file.h"

// The longest stored name, in UTF-8 bytes.
inline constexpr size_t kMaxReceiveName = 255;
// The last N tried for "stem(N).ext".
inline constexpr int kMaxReceiveNumber = 9999;

// Every \ / : * ? ' < > | becomes '#'; the double quote stays.
void SanitizeFileName(std::u16string& name);

// One path component from a name a device sent: the text after its last '/' or '\';
// one that begins with '?' becomes the default name followed by the name's extension;
// the nine characters of SanitizeFileName and control characters become '#'; "", "."
// and ".." become the default name; cut to kMaxReceiveName bytes, the extension kept
// where it fits.
std::u16string MakeReceiveComponent(std::u16string_view offered, std::u16string_view defaultName);

// "stem(N).ext" of a component, cut to kMaxReceiveName bytes the same way.
std::u16string NumberedName(std::u16string_view component, int n);

// The folder below `root` that the files of the sender's folder name `sender` (a
// component) go to: `sender` itself when nothing lies there yet (it is made with the first
// file) or it is the receiving user's own; when anything else lies there (a folder another member made first, a link), the
// user's own "<sender>-<16 hex digits>" next to it, one made earlier when there is one, else
// made now. So no member can keep a user from receiving, and what is received stays the
// user's alone. Empty when no folder can be had or the receive folder is refused.
std::u16string ChooseSenderFolder(const std::string& root, const std::u16string& sender);

// One file being received.
class LanIncomingFile {
 public:
  LanIncomingFile() = default;
  ~LanIncomingFile() { Discard(); }
  LanIncomingFile(const LanIncomingFile&) = delete;
  LanIncomingFile& operator=(const LanIncomingFile&) = delete;

  // Opens `root` (as above: the shared one never made) and `sender` below it (made when
  // missing; both never followed when they are links), then a new temporary file there.
  // ERROR_SUCCESS, or the failing step's error (ERROR_ACCESS_DENIED for a receive folder or
  // a sender's folder that is another user's); nothing is left on failure.
  DWORD Create(const std::string& root, const std::string& sender, const std::string& name);
  bool IsOpen() const { return m_file.IsOpen(); }
  // Writes all bytes; false on a failed write, with the last error saying why.
  bool Write(const void* data, size_t size);
  // Makes the file durable (fsync) and gives it its name, or the first free numbered one.
  // ERROR_SUCCESS; otherwise the file is removed.
  DWORD Finish();
  // The name the file got.
  const std::string& StoredName() const { return m_stored; }
  // Removes the temporary file of an unfinished file and closes everything.
  void Discard();

 private:
  platform::ReceivedFile m_file;
  std::string m_stored;
};
