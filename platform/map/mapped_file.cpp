#include "platform/map/mapped_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace platform {

namespace {

// Room mapped past the file's end for it to grow into: half its length, at least this.
constexpr uint64_t kMinGrowthRoom = uint64_t{16} << 20;

uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

int AdviceOf(MappedFile::Access access) {
  return access == MappedFile::Access::kScattered ? MADV_RANDOM : MADV_NORMAL;
}

}  // namespace

bool MappedFile::Map(int fd) {
  Unmap();
  if (fd < 0) return false;
  m_fd = fd;
  if (Measure()) return true;
  Unmap();
  return false;
}

void MappedFile::Unmap() {
  m_guard.Release();
  if (m_base) ::munmap(m_base, m_mapped);
  m_base = nullptr;
  m_mapped = 0;
  m_asked.clear();
  m_length = 0;
  m_fd = -1;
}

bool MappedFile::Measure() {
  struct stat st;
  if (::fstat(m_fd, &st) != 0 || st.st_size < 0) return false;
  const uint64_t length = static_cast<uint64_t>(st.st_size);
  if (length > m_mapped || !m_base) {
    // The file outgrew the mapping: a new one with room to grow again.
    const uint64_t page = PageSize();
    const uint64_t room = length / 2 > kMinGrowthRoom ? length / 2 : kMinGrowthRoom;
    const uint64_t span = (length + room + page - 1) / page * page;
    if (span < length || span > SIZE_MAX || !MapSpan(span)) return false;
  }
  m_length = length;
  return true;
}

bool MappedFile::MapSpan(uint64_t span) {
  void* map = ::mmap(nullptr, static_cast<size_t>(span), PROT_READ, MAP_SHARED, m_fd, 0);
  if (map == MAP_FAILED) return false;
  // Guarded before it is used, and never used unguarded: without a guard the old mapping
  // (if any) stays as it was.
  CutGuard guard(m_memory);
  if (!guard.Watch(map, static_cast<size_t>(span), PROT_READ)) {
    ::munmap(map, static_cast<size_t>(span));
    errno = ENOMEM;
    return false;
  }
  m_guard.Swap(guard);
  guard.Release();
  if (m_base) ::munmap(m_base, m_mapped);
  m_base = static_cast<BYTE*>(map);
  m_mapped = span;
  m_cuts = m_guard.Cuts();
  // A new mapping asks again: a cut or a growth may have changed what the cache holds.
  try {
    m_asked.assign((span / kFetchChunk + 64) / 64, 0);
  } catch (const std::bad_alloc&) {
    m_asked.clear();
  }
  if (m_access != Access::kInOrder) (void)::madvise(m_base, m_mapped, AdviceOf(m_access));
  return true;
}

bool MappedFile::Advise(Access access) {
  m_access = access;
  return m_base && ::madvise(m_base, m_mapped, AdviceOf(access)) == 0;
}

bool MappedFile::Fetch(uint64_t offset, uint64_t count) {
  if (!m_base || offset >= m_length || !count) return false;
  const uint64_t end = count > m_length - offset ? m_length : offset + count;
  const uint64_t last = (end - 1) / kFetchChunk + 1;
  // Stretches of chunks not asked for yet, each checked against the cache in one call.
  constexpr uint64_t kMostChecked = 64;
  bool asked = false;
  for (uint64_t chunk = offset / kFetchChunk; chunk < last;) {
    if (!TakeAsk(chunk)) {
      ++chunk;
      continue;
    }
    uint64_t stretch = chunk + 1;
    while (stretch < last && stretch - chunk < kMostChecked && TakeAsk(stretch)) ++stretch;
    asked |= FetchUnasked(chunk, stretch);
    chunk = stretch;
  }
  return asked;
}

void MappedFile::ForgetFetched() { std::fill(m_asked.begin(), m_asked.end(), 0); }

bool MappedFile::TakeAsk(uint64_t chunk) {
  if (chunk / 64 >= m_asked.size()) return true;
  uint64_t& word = m_asked[chunk / 64];
  const uint64_t bit = uint64_t{1} << (chunk % 64);
  if (word & bit) return false;
  word |= bit;
  return true;
}

bool MappedFile::FetchUnasked(uint64_t first, uint64_t end) {
  const uint64_t page = PageSize();
  const uint64_t from = first * kFetchChunk, to = std::min(end * kFetchChunk, m_length);
  const uint64_t pagesPerChunk = kFetchChunk / page;
  unsigned char cached[64 * (kFetchChunk / 4096)];
  const uint64_t pages = (to - from + page - 1) / page;
  const bool known = pages <= sizeof(cached) && ::mincore(m_base + from, static_cast<size_t>(to - from), cached) == 0;
  auto held = [&](uint64_t chunk) {
    if (!known) return false;
    const uint64_t begin = (chunk - first) * pagesPerChunk, stop = std::min(begin + pagesPerChunk, pages);
    for (uint64_t i = begin; i < stop; ++i)
      if (!(cached[i] & 1)) return false;
    return true;
  };
  bool asked = false;
  for (uint64_t chunk = first; chunk < end;) {
    if (held(chunk)) {
      ++chunk;
      continue;
    }
    uint64_t stop = chunk + 1;
    while (stop < end && !held(stop)) ++stop;
    asked |= Ask(chunk * kFetchChunk, std::min(stop * kFetchChunk, to));
    chunk = stop;
  }
  return asked;
}

bool MappedFile::Ask(uint64_t from, uint64_t to) {
  bool asked = false;
  for (uint64_t at = from; at < to; at += kFetchPiece) {
    const uint64_t piece = std::min(kFetchPiece, to - at);
    asked |= ::madvise(m_base + at, static_cast<size_t>(piece), MADV_WILLNEED) == 0;
  }
  return asked;
}

bool MappedFile::Copy(uint64_t offset, void* out, size_t count) {
  if (!m_base || offset > UINT64_MAX - count) return false;
  // A cut left zero pages somewhere in the mapping: a new one shows the file as it is.
  if (m_guard.Cuts() != m_cuts) {
    if (!MapSpan(m_mapped)) {
      Unmap();
      return false;
    }
    m_length = 0;  // measured again below
  }
  const uint64_t end = offset + count;
  if (end > m_length && (!Measure() || end > m_length)) return false;
  std::memcpy(out, m_base + offset, count);
  return m_guard.Cuts() == m_cuts;
}

}  // namespace platform
