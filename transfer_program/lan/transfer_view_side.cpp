/*
 * Prepares what the main view shows and checks for direct transfers. This covers the size texts,
 * the check of chosen files before a push, and the rows of an incoming offer or of a push.
 */
#include "transfer_program/lan/transfer_view_side.h"

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/file.h"

std::u16string FormatFileSizeText(uint64_t size) {
  constexpr uint64_t kKB = 1024, kMB = kKB * 1024, kGB = kMB * 1024;
  const double v = static_cast<double>(size);
  // Below 1024 the value fits an int32. Above that, 1536 gives "1.50 KB".
  if (size < kKB) return platform::Format(u"%d B", static_cast<int32_t>(size));
  if (size < kMB) return platform::Format(u"%.2f KB", v / kKB);
  if (size < kGB) return platform::Format(u"%.2f MB", v / kMB);
  return platform::Format(u"%.2f GB", v / kGB);
}

HRESULT ProbeFileSize(const std::u16string& path, uint64_t* size) {
  platform::File file;
  if (!file.Open(platform::Utf16ToUtf8(path), platform::GENERIC_READ, 0, platform::OPEN_EXISTING)) return E_FAIL;
  uint64_t length = 0;
  if (!file.GetLength(&length)) return E_FAIL;
  if (size) *size = length;
  return S_OK;
}

std::u16string FileInUseText(const std::u16string& name) {
  return name + u"或在其它地方已经被使用，或被损坏。";
}

HRESULT CheckPushFiles(const std::vector<std::u16string>& paths, PushChoice* choice) {
  PushChoice result;
  for (const std::u16string& path : paths) {
    // Only '/' separates folder from name. A path without one is skipped: it is not checked and
    // does not count as a choice.
    const size_t slash = path.find_last_of(u'/');
    if (slash == std::u16string::npos) continue;
    const std::u16string name = path.substr(slash + 1);
    // The folder comes from the first accepted path. Later paths' folders are not compared.
    if (result.names.empty()) result.folder = path.substr(0, slash);
    if (FAILED(ProbeFileSize(path, nullptr))) {
      // Everything accepted so far is dropped, and only the failing name is reported.
      choice->folder.clear();
      choice->names.clear();
      choice->failedName = name;
      return E_FAIL;
    }
    result.names.push_back(name);
  }
  *choice = std::move(result);
  // S_FALSE also covers a list whose every path was skipped.
  return choice->names.empty() ? S_FALSE : S_OK;
}

LRESULT BuildIncomingFileRows(const LanOfferList* offers, std::vector<offered_file_tag>* rows) {
  if (!offers) return 1;
  rows->clear();
  for (size_t i = 0; i < offers->offers.size(); ++i) {
    const lan_offer_tag& offer = offers->offers[i];
    // A negative offered size shows as 0 B.
    const uint64_t size = offer.size < 0 ? 0 : static_cast<uint64_t>(offer.size);
    rows->push_back({platform::Format(u"%d", static_cast<int32_t>(i + 1)), offer.fileName, FormatFileSizeText(size),
                     offer.senderName, offer.address});
  }
  return 0;
}

std::vector<offered_file_tag> BuildPushFileRows(const std::u16string& folder,
                                                const std::vector<std::u16string>& names) {
  std::vector<offered_file_tag> rows;
  for (size_t i = 0; i < names.size(); ++i) {
    uint64_t size = 0;
    platform::File file;
    // Unlike ProbeFileSize, this open shares reading and writing. A failed open leaves the size at
    // 0.
    if (file.Open(platform::Utf16ToUtf8(folder + u"/" + names[i]), platform::GENERIC_READ,
                  platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, platform::OPEN_EXISTING))
      file.GetLength(&size);
    rows.push_back({platform::Format(u"%d", static_cast<int32_t>(i + 1)), names[i], FormatFileSizeText(size), {}, {}});
  }
  return rows;
}
