/*
 * Chooses and reserves the local path of each received file. ReceivedBaseName reduces the offered
 * name to one safe base name. GetUniqueFilePath locks the folder and snapshots its entries, then
 * tries the bare name and numbered names in turn. SettleCandidate decides each name by probing the
 * partial and the name, and it creates a new partial when the name is free. PrepareReceiveTargets
 * runs this once per unprepared job and posts the progress already on disk. ReleaseReceiveTarget
 * later removes a partial that is still empty.
 */
#include "transfer_program/chat/receive_targets.h"

#include <cctype>
#include <set>

#include "platform/base/convert.h"
#include "platform/crypto/sha256.h"

namespace {

constexpr char kPartialSuffix[] = ".part";
// The tag is kTagDigits / 2 = 8 bytes of the digest, passed to HexText.
constexpr size_t kTagDigits = 16;

std::string TrimmedFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The longest prefix of `text` of at most `bytes` bytes that ends between two UTF-8
// characters.
std::string Utf8Prefix(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t cut = bytes;
  while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// What every partial of `name` begins with: the name, cut so that a tag still fits, and a dot.
std::string PartialPrefix(const std::string& name) {
  // sizeof counts the NUL, so the name keeps 255 - 16 - 6 = 233 bytes. Then 233 + "." + 16 digits
  // + ".part" (5) makes exactly 255.
  return Utf8Prefix(name, kMaxReceivedNameBytes - kTagDigits - sizeof(kPartialSuffix)) + ".";
}

bool IsPartialOf(const std::string& entry, const std::string& prefix) {
  const size_t suffix = sizeof(kPartialSuffix) - 1;
  // The length must match exactly, so a name that only begins with the prefix is not counted as a
  // partial.
  if (entry.size() != prefix.size() + kTagDigits + suffix || entry.compare(0, prefix.size(), prefix) != 0 ||
      entry.compare(entry.size() - suffix, suffix, kPartialSuffix) != 0)
    return false;
  for (size_t i = prefix.size(); i < prefix.size() + kTagDigits; ++i) {
    if (!std::isxdigit(uint8_t(entry[i]))) return false;
  }
  return true;
}

enum class Target { Taken, Reserved, Continued };

// Settles `candidate` for the offer tagged `tag` in the locked `folder` whose entries are
// `entries`: its own partial is continued, a free name is reserved with a new partial.
Target SettleCandidate(const platform::HeldFolder& folder, const std::set<std::string>& entries,
                       const std::string& candidate, const std::string& tag, uint64_t expectedLength,
                       uint64_t* size) {
  const std::string partial = ReceivePartialName(candidate, tag);
  switch (folder.Probe(partial, size)) {
    case platform::HeldFolder::Entry::File:
      // This offer's own partial is continued unless it is larger than the expected length. With
      // an expected length of 0, any partial that holds data counts as taken.
      return *size <= expectedLength ? Target::Continued : Target::Taken;
    case platform::HeldFolder::Entry::Other:
      return Target::Taken;
    case platform::HeldFolder::Entry::Missing:
      break;
  }
  // A file or other entry under the bare name is never opened; it only makes the name taken.
  if (folder.Probe(candidate) != platform::HeldFolder::Entry::Missing) return Target::Taken;
  const std::string prefix = PartialPrefix(candidate);
  // The set is sorted, so lower_bound starts at the first entry that begins with the prefix, and
  // the loop stops at the first entry that does not.
  for (auto it = entries.lower_bound(prefix); it != entries.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
    // This offer's own partial was probed Missing above, so a partial matching here carries
    // another tag.
    if (IsPartialOf(*it, prefix)) return Target::Taken;  // kept for another offer
  }
  platform::ReceivedFile file;
  // If the partial cannot be created, the name counts as taken and the caller tries the next
  // counter.
  if (platform::ReceivedFile::Create(folder, candidate, partial, &file) != platform::ERROR_SUCCESS) return Target::Taken;
  file.Keep();
  return Target::Reserved;
}

}  // namespace

bool ReceivedBaseName(const std::string& offered, std::string* name) {
  const size_t cut = offered.find_last_of("/\\");
  std::string base;
  for (char c : offered.substr(cut == std::string::npos ? 0 : cut + 1)) {
    // Control bytes below 0x20 and 0x7F are dropped. Bytes from 0x80 up, such as UTF-8 sequences,
    // are kept.
    if (uint8_t(c) >= 0x20 && c != 0x7F) base.push_back(c);
  }
  // The checks apply after stripping, so a name made only of control characters is refused as
  // empty.
  if (base.empty() || base == "." || base == ".." || base.size() > kMaxReceivedNameBytes) return false;
  *name = std::move(base);
  return true;
}

std::string ReceiveOfferTag(const FileJob& job) {
  // The same uuid, md5 and length always give the same tag, so an offer made again finds its own
  // partial.
  const std::string identity = job.uuid + "\n" + job.md5 + "\n" + job.length;
  BYTE digest[platform::kSha256DigestSize] = {};
  platform::Sha256Digest(identity.data(), identity.size(), digest);
  return platform::HexText(digest, kTagDigits / 2);
}

std::string ReceivePartialName(const std::string& name, const std::string& tag) {
  return PartialPrefix(name) + tag + kPartialSuffix;
}

std::string NumberedReceiveName(const std::string& name, int counter) {
  // Built in steps, without the concatenation that trips a false restrict warning.
  const size_t dot = name.rfind('.');
  // For example, "a.tar.gz" with counter 2 gives "a.tar(2).gz", ".rc" with 1 gives "(1).rc", and
  // "README" with 3 gives "(3)README".
  std::string numbered = dot == std::string::npos ? std::string() : name.substr(0, dot);
  numbered += '(';
  numbered += std::to_string(counter);
  numbered += ')';
  numbered += dot == std::string::npos ? name : name.substr(dot);
  return numbered;
}

std::string GetUniqueFilePath(const std::string& folder, const std::string& name, uint64_t expectedLength,
                              const std::string& tag, int64_t* existing) {
  *existing = -1;
  std::string base;
  platform::HeldFolder dir;
  const std::string root = TrimmedFolder(folder);
  // A refused name, a folder that does not open, or a failed lock all return "" and leave
  // *existing at -1.
  if (!ReceivedBaseName(name, &base) || dir.Open(root) != platform::ERROR_SUCCESS || !dir.Lock()) return {};
  const std::vector<std::string> names = dir.Names();
  const std::set<std::string> entries(names.begin(), names.end());
  // Counter 0 is the bare name; counters 1 to kMaxNameCounter follow.
  for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
    const std::string candidate = counter == 0 ? base : NumberedReceiveName(base, counter);
    const std::string path = root + "/" + candidate;
    // Loop stops at first overlong name.
    if (candidate.size() > kMaxReceivedNameBytes || path.size() > kMaxReceivedPathBytes) return {};
    uint64_t size = 0;
    switch (SettleCandidate(dir, entries, candidate, tag, expectedLength, &size)) {
      case Target::Continued:
        *existing = int64_t(size);
        return path;
      case Target::Reserved:
        return path;
      case Target::Taken:
        break;
    }
  }
  return {};
}

void ReleaseReceiveTarget(const FileJob& job) {
  platform::HeldFolder dir;
  // For a prepared job, localPath holds the save folder and fileName holds the settled name, so
  // the tag and partial name match the ones made at preparation.
  if (!job.prepared || dir.Open(TrimmedFolder(job.localPath)) != platform::ERROR_SUCCESS || !dir.Lock()) return;
  const std::string partial = ReceivePartialName(job.fileName, ReceiveOfferTag(job));
  uint64_t size = 0;
  // A partial with data stays behind to be continued.
  if (dir.Probe(partial, &size) == platform::HeldFolder::Entry::File && size == 0) dir.Remove(partial);
}

LONG ReceiveProgress(uint64_t size, uint64_t length) {
  if (length == 0) return 0;
  // For example, 512 of 2048 bytes gives 0.25 * 100 * 100 = 2500. The result stays within 0..10000
  // while size ≤ length.
  return LONG(double(size) * 100 / double(length) * 100);
}

void PrepareReceiveTargets(std::vector<FileJob>& jobs, platform::CriticalSection& lock, const std::string& saveFolder,
                           ITransferWindow* panelList) {
  for (FileJob& job : jobs) {
    if (job.prepared) continue;
    platform::AutoLock guard(lock);
    // The job is marked before settling, so a job whose name is refused is not tried again on the
    // next pass.
    job.prepared = true;
    job.localPath = saveFolder;
    uint64_t length = 0;
    // A length that does not parse becomes 0, which makes SettleCandidate treat any partial with
    // data as taken.
    if (!ParseDecimalText(job.length, kMaxFileLength, &length)) length = 0;
    int64_t existing = -1;
    const std::string path = GetUniqueFilePath(saveFolder, job.fileName, length, ReceiveOfferTag(job), &existing);
    // A refused name keeps its job unstartable: its name stays as offered and the download
    // refuses it again.
    if (path.empty()) continue;
    // Only the settled name is kept here; the folder stays in localPath.
    job.fileName = path.substr(path.rfind('/') + 1);
    // -1 means a new partial was made, so the progress posted is 0.
    const uint64_t present = existing < 0 ? 0 : uint64_t(existing);
    if (panelList) {
      const TransferProgressMessage progress{WM_TRANSFER_RECEIVE_PROGRESS, job.jobId, ReceiveProgress(present, length)};
      panelList->Post(TRANSFER_REPORT::Of(progress.Pack()));
    }
  }
}
