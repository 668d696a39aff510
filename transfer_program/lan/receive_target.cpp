#include "transfer_program/lan/receive_target.h"

#include "common/module/app_data_folder.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/fs/users_own_folder.h"

namespace {

size_t Utf8Bytes(char16_t c, bool pairStart) {
  if (pairStart) return 4;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  return 3;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The longest prefix of the text that takes at most maxBytes in UTF-8, never splitting a
// surrogate pair.
std::u16string_view CutToBytes(std::u16string_view text, size_t maxBytes) {
  size_t bytes = 0, i = 0;
  while (i < text.size()) {
    const bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size();
    const size_t n = Utf8Bytes(text[i], pair);
    if (bytes + n > maxBytes) break;
    bytes += n;
    i += pair ? 2 : 1;
  }
  return text.substr(0, i);
}

size_t Utf8Length(std::u16string_view text) {
  size_t bytes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool pair = IsHighSurrogate(text[i]) && i + 1 < text.size();
    bytes += Utf8Bytes(text[i], pair);
    if (pair) ++i;
  }
  return bytes;
}

// stem + middle + extension within kMaxReceiveName bytes: the stem is cut first; an
// extension that leaves no room is cut with the rest.
std::u16string Fit(std::u16string_view stem, std::u16string_view middle, std::u16string_view extension) {
  const size_t tail = Utf8Length(middle) + Utf8Length(extension);
  if (Utf8Length(stem) + tail <= kMaxReceiveName) return std::u16string(stem) + std::u16string(middle) + std::u16string(extension);
  if (tail < kMaxReceiveName) {
    return std::u16string(CutToBytes(stem, kMaxReceiveName - tail)) + std::u16string(middle) + std::u16string(extension);
  }
  const std::u16string all = std::u16string(stem) + std::u16string(middle) + std::u16string(extension);
  return std::u16string(CutToBytes(all, kMaxReceiveName));
}

void SplitExtension(std::u16string_view name, std::u16string_view* stem, std::u16string_view* extension) {
  const size_t dot = name.rfind(u'.');
  *stem = dot == std::u16string_view::npos ? name : name.substr(0, dot);
  *extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot);
}

}  // namespace

void SanitizeFileName(std::u16string& name) {
  for (char16_t& c : name) {
    switch (c) {
      case u'\\': case u'/': case u':': case u'*': case u'?': case u'\'': case u'<': case u'>': case u'|':
        c = u'#';
        break;
      default: break;
    }
  }
}

std::u16string MakeReceiveComponent(std::u16string_view offered, std::u16string_view defaultName) {
  const size_t slash = offered.find_last_of(u"/\\");
  std::u16string name(slash == std::u16string_view::npos ? offered : offered.substr(slash + 1));
  if (!name.empty() && name.front() == u'?') {
    const size_t dot = name.rfind(u'.');
    name = std::u16string(defaultName) + (dot == std::u16string::npos ? std::u16string() : name.substr(dot));
  }
  SanitizeFileName(name);
  for (char16_t& c : name) {
    if (c < 0x20 || c == 0x7F) c = u'#';
  }
  if (name.empty() || name == u"." || name == u"..") name = defaultName;
  std::u16string_view stem, extension;
  SplitExtension(name, &stem, &extension);
  return Fit(stem, u"", extension);
}

std::u16string NumberedName(std::u16string_view component, int n) {
  std::u16string_view stem, extension;
  SplitExtension(component, &stem, &extension);
  return Fit(stem, platform::Format(u"(%d)", n), extension);
}

namespace {

// The receive folder held: the shared one only as the install made it (never made here),
// any other only when it is the user's own or root's, made the user's own when missing and
// `create` is set.
DWORD HoldReceiveRoot(const std::string& root, bool create, platform::HeldFolder* folder) {
  if (IsSharedReceiveFolder(root)) return HoldSharedReceiveFolder(folder);
  return platform::HoldChosenFolder(root, create, folder);
}

}  // namespace

std::u16string ChooseSenderFolder(const std::string& root, const std::u16string& sender) {
  platform::HeldFolder rootFolder, held;
  const std::string plain = platform::Utf16ToUtf8(sender);
  if (!platform::IsBaseName(plain)) return {};
  // Nothing there yet: the folder comes with the first file stored in it.
  const DWORD opened = HoldReceiveRoot(root, false, &rootFolder);
  if (opened == platform::ERROR_PATH_NOT_FOUND) return sender;
  if (opened != platform::ERROR_SUCCESS) return {};
  if (rootFolder.Probe(plain) == platform::HeldFolder::Entry::Missing) return sender;
  // The user's own folder there, else one of the user's own next to it (users_own_folder.h).
  std::string chosen;
  if (platform::HoldUsersOwnFolderAt(rootFolder, plain, &held, &chosen) != platform::ERROR_SUCCESS) return {};
  return chosen == plain ? sender : platform::Utf8ToUtf16(chosen);
}

DWORD LanIncomingFile::Create(const std::string& root, const std::string& sender, const std::string& name) {
  Discard();
  if (!platform::IsBaseName(name) || !platform::IsBaseName(sender)) return platform::ERROR_INVALID_PARAMETER;
  platform::HeldFolder rootFolder, senderFolder;
  DWORD error = HoldReceiveRoot(root, true, &rootFolder);
  if (error == platform::ERROR_SUCCESS) error = platform::HoldOwnFolder(rootFolder, sender, &senderFolder);
  if (error == platform::ERROR_SUCCESS) error = platform::ReceivedFile::Create(senderFolder, name, std::string(), &m_file);
  return error;
}

bool LanIncomingFile::Write(const void* data, size_t size) { return m_file.Write(data, size); }

DWORD LanIncomingFile::Finish() {
  if (!m_file.IsOpen()) return platform::ERROR_INVALID_HANDLE;
  const std::u16string wide = platform::Utf8ToUtf16(m_file.Name());
  const DWORD error = m_file.CommitNumbered(
      [&wide](int n) { return platform::Utf16ToUtf8(NumberedName(wide, n)); }, 0, kMaxReceiveNumber);
  if (error == platform::ERROR_SUCCESS) m_stored = m_file.Name();
  Discard();
  return error;
}

void LanIncomingFile::Discard() { m_file.Abandon(); }
