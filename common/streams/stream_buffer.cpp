/*
 * A memory stream over one heap block: m_cbLength bytes are valid within m_cbCapacity, and Seek,
 * Read and Write keep m_dwPosition within m_cbLength. Writes grow the block through Grow, which
 * copies the valid bytes into a larger block and hands back the old one, to be freed only after
 * the copy. GetBuffer points straight into the block, so that pointer lasts only until the next
 * growth. Until InitData sets the mode bits, Read and Write transfer nothing.
 */
#include "common/streams/stream_buffer.h"

#include <cstring>
#include <new>

namespace {

constexpr uint64_t kMaxSize = 0xFFFFFFFFu;  // sizes are 32-bit; this value itself is never reached
constexpr uint64_t kSmallStep = 8192;

// Capacity for a need of `need` bytes: need + 8 KB while small, then doubling.
DWORD GrownCapacity(uint64_t need) {
  // Example: a need of 100 bytes gives 8292, a need of 10000 gives 20000, and doubling is capped
  // at 0xFFFFFFFF.
  if (need < kSmallStep) return static_cast<DWORD>(need + kSmallStep);
  uint64_t doubled = need * 2;
  return doubled > kMaxSize ? static_cast<DWORD>(kMaxSize) : static_cast<DWORD>(doubled);
}

}  // namespace

CStreamBuffer::~CStreamBuffer() { delete[] m_pbBuffer; }

HRESULT CStreamBuffer::InitData(DWORD capacity) {
  m_dwMode = MODE_READ | MODE_WRITE;
  m_cbLength = 0;
  m_dwPosition = 0;
  // A request no larger than the current capacity keeps the block but lowers the recorded
  // capacity, so later writes beyond it reallocate.
  if (capacity > m_cbCapacity) {
    delete[] m_pbBuffer;
    m_pbBuffer = nullptr;
    // Capacity is zeroed before the allocation, so a failure leaves no capacity recorded for a
    // freed block.
    m_cbCapacity = 0;
    m_pbBuffer = new (std::nothrow) BYTE[capacity];
    if (!m_pbBuffer) return E_OUTOFMEMORY;
  }
  m_cbCapacity = capacity;
  return S_OK;
}

bool CStreamBuffer::Grow(uint64_t need, BYTE** oldBlock) {
  DWORD capacity = GrownCapacity(need);
  BYTE* block = new (std::nothrow) BYTE[capacity];
  if (!block) return false;
  // Only the m_cbLength valid bytes move; the rest of the new block is left as allocated.
  if (m_cbLength) std::memcpy(block, m_pbBuffer, m_cbLength);
  *oldBlock = m_pbBuffer;
  m_pbBuffer = block;
  m_cbCapacity = capacity;
  return true;
}

LONG CStreamBuffer::Seek(int64_t offset, DWORD origin) {
  int64_t base;
  switch (origin) {
    case STREAM_SEEK_BEGIN: base = 0; break;
    case STREAM_SEEK_END: base = m_cbLength; break;
    case STREAM_SEEK_CURRENT: base = m_dwPosition; break;
    default: return 0;
  }
  int64_t target;
  // The sum is checked for signed overflow and must then land within 0..m_cbLength; unlike the
  // file stream, seeking past the end is refused.
  if (__builtin_add_overflow(base, offset, &target)) return 0;
  if (target < 0 || target > int64_t(m_cbLength)) return 0;
  m_dwPosition = static_cast<DWORD>(target);
  return 1;
}

LONG CStreamBuffer::ReadByte() {
  if (m_dwPosition >= m_cbLength) return -1;
  return m_pbBuffer[m_dwPosition++];
}

LONG CStreamBuffer::WriteByte(BYTE value) { return Write(&value, 1) == 1 ? 1 : 0; }

uint64_t CStreamBuffer::GetPosition() { return m_dwPosition; }

uint64_t CStreamBuffer::GetLength() { return m_cbLength; }

DWORD CStreamBuffer::Write(const void* buffer, DWORD count) {
  if (!(m_dwMode & MODE_WRITE) || count == 0) return 0;
  // The need is computed in 64 bits so that position plus count cannot wrap; for example, position
  // 4000 and count 200 in a 4096-byte block need 4200 bytes, and the block grows to 12392.
  uint64_t need = uint64_t(m_dwPosition) + count;
  BYTE* oldBlock = nullptr;
  if (need > m_cbCapacity) {
    // A need of 0xFFFFFFFF or more, or a failed growth, writes nothing, so a write transfers
    // either all its bytes or none.
    if (need >= kMaxSize || !Grow(need, &oldBlock)) return 0;
  }
  // The source may lie in the stream's own block, the old one when it just grew:
  // that block is freed only after the copy.
  std::memmove(m_pbBuffer + m_dwPosition, buffer, count);
  delete[] oldBlock;
  m_dwPosition = static_cast<DWORD>(need);
  // Writing inside the valid bytes overwrites them without changing the length.
  if (m_dwPosition > m_cbLength) m_cbLength = m_dwPosition;
  return count;
}

DWORD CStreamBuffer::Read(void* buffer, DWORD count) {
  if (!(m_dwMode & MODE_READ) || m_dwPosition >= m_cbLength || count == 0) return 0;
  // Example: length 10, position 7 and count 5 copy 3 bytes.
  DWORD n = m_cbLength - m_dwPosition;
  if (count < n) n = count;
  std::memcpy(buffer, m_pbBuffer + m_dwPosition, n);
  m_dwPosition += n;
  return n;
}

LONG CStreamBuffer::Flush() { return 1; }

LONG CStreamBuffer::SetLength(uint64_t length) {
  if (length >= kMaxSize) return 0;
  // Shrinking, or growing within the capacity, only records the new length, lowers the capacity to
  // it and pulls the position back to the end if needed.
  if (length <= m_cbCapacity) {
    m_cbCapacity = static_cast<DWORD>(length);
    m_cbLength = static_cast<DWORD>(length);
    if (m_dwPosition > m_cbLength) m_dwPosition = m_cbLength;
    return 1;
  }
  BYTE* oldBlock = nullptr;
  // A length above the capacity reallocates by the growth rule and leaves the position where it
  // was.
  if (!Grow(length, &oldBlock)) return 0;
  delete[] oldBlock;
  m_cbLength = static_cast<DWORD>(length);
  return 1;
}

BYTE* CStreamBuffer::GetBuffer(DWORD offset, DWORD count) {
  // The range must lie inside the valid bytes; the sum is taken in 64 bits so that offset plus
  // count cannot wrap.
  if (uint64_t(offset) + count > m_cbLength) return nullptr;
  return m_pbBuffer + offset;
}
