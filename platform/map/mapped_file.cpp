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
  const uint64_t page = PageSize();
  const uint64_t end = count > m_length - offset ? m_length : offset + count;
  bool asked = false;
  // Stretches of chunks not asked for yet, each checked against the cache in one call.
  for (uint64_t at = offset / page * page; at < end;) {
    uint64_t stretch = std::min((at / kFetchChunk + 1) * kFetchChunk, end);
    if (Asked(at / kFetchChunk)) {
      at = stretch;
      continue;
    }
    while (stretch < end && stretch - at < (kMostChecked - 1) * kFetchChunk && !Asked(stretch / kFetchChunk))
      stretch = std::min(stretch + kFetchChunk, end);
    asked |= FetchUnasked(at, stretch);
    at = stretch;
  }
  return asked;
}

void MappedFile::ForgetFetched() { std::fill(m_asked.begin(), m_asked.end(), 0); }

bool MappedFile::Asked(uint64_t chunk) const {
  return chunk / 64 < m_asked.size() && (m_asked[chunk / 64] & (uint64_t{1} << (chunk % 64))) != 0;
}

void MappedFile::MarkAsked(uint64_t chunk) {
  if (chunk / 64 < m_asked.size()) m_asked[chunk / 64] |= uint64_t{1} << (chunk % 64);
}

bool MappedFile::FetchUnasked(uint64_t from, uint64_t to) {
  const uint64_t page = PageSize();
  unsigned char cached[kMostChecked * (kFetchChunk / 4096)];
  const uint64_t pages = (to - from + page - 1) / page;
  const bool known = pages <= sizeof(cached) && ::mincore(m_base + from, static_cast<size_t>(to - from), cached) == 0;
  // Whether the cache holds every page of [lo, hi).
  auto held = [&](uint64_t lo, uint64_t hi) {
    if (!known) return false;
    for (uint64_t i = (lo - from) / page; i < (hi - from + page - 1) / page; ++i)
      if (!(cached[i] & 1)) return false;
    return true;
  };
  bool asked = false;
  uint64_t missing = to;  // where the stretch of pages the cache lacks began; `to`: none open
  for (uint64_t lo = from; lo < to;) {
    const uint64_t chunk = lo / kFetchChunk, hi = std::min((chunk + 1) * kFetchChunk, to);
    // A chunk is asked for once: only when this covers it whole.
    if (lo == chunk * kFetchChunk && (hi == (chunk + 1) * kFetchChunk || hi == m_length)) MarkAsked(chunk);
    if (!held(lo, hi)) {
      missing = std::min(missing, lo);
    } else if (missing < lo) {
      asked |= Ask(missing, lo);
      missing = to;
    }
    lo = hi;
  }
  if (missing < to) asked |= Ask(missing, to);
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
