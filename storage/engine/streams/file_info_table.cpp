/*
 * Keeps a hash table with linear probing in a stream. It maps entry names to FILEINFO values,
 * while the name text stays in a separate data store keyed by stream number. Lookups, inserts,
 * removals and counts re-read the header first, and that also sets CStringHashing's modulus to the
 * slot count, so counts come from the stream. Probe hashes the normalised name to a home slot and
 * walks the run, reading each stored name back through ReadName to compare. Insert grows the table
 * once it is two thirds full by rehashing every entry, and Remove shifts later run members back
 * into the slot it empties.
 */
#include "storage/engine/streams/file_info_table.h"

#include <cstring>
#include <new>

#include "common/keys/hash_table_size.h"
#include "common/trace/trace.h"
#include "storage/engine/base/coding.h"
#include "storage/engine/base/stream_io.h"

using platform::ComPtr;
using stream_io::ReadAt;
using stream_io::WriteAt;

namespace {

constexpr DWORD HEADER_SIZE = 8;
constexpr DWORD SLOT_SIZE = 8;

// Whether `home` lies in the cyclic range (from, to].
bool InCyclicRange(DWORD home, DWORD from, DWORD to) {
  // A wrapped range (from > to) is the tail after `from` plus the head up to `to`. Example with 11
  // slots: from 9, to 1 covers 10, 0 and 1, so home 0 is inside and home 9 is not.
  return from <= to ? (from < home && home <= to) : (from < home || home <= to);
}

std::u16string_view KeyText(IKey* key) {
  const auto* text = static_cast<const WCHAR*>(key->GetData());
  if (!text) return {};
  return std::u16string_view(text, key->GetSize() / 2);
}

}  // namespace

CFileInfoTableKeyStore::~CFileInfoTableKeyStore() = default;

// The hashing modulus of 1 lasts only until ReadHeader sets the slot count. The name buffer is
// sized to the data store's value size and reused by every ReadName; a non-positive value size
// fails.
HRESULT CFileInfoTableKeyStore::InitData(IKeyStore* dataStore, IBasicStream* tableStream, DWORD headerOffset) {
  if (!dataStore || !tableStream) return E_INVALIDARG;
  m_pDataStore = ComPtr<IKeyStore>(dataStore);
  m_pTableStream = ComPtr<IBasicStream>(tableStream);
  m_dwHeaderOffset = headerOffset;
  m_pHashing = ComPtr<CStringHashing>::Attach(new (std::nothrow) CStringHashing(1));
  if (!m_pHashing) return E_OUTOFMEMORY;
  HRESULT hr = ReadHeader();
  if (FAILED(hr)) return hr;
  const LONG valueSize = dataStore->GetValueSize();
  if (valueSize <= 0) return E_FAIL;
  m_cbNameBuffer = static_cast<DWORD>(valueSize);
  m_nameBuffer.assign(m_cbNameBuffer, 0);
  return S_OK;
}

HRESULT CFileInfoTableKeyStore::ReadHeader() {
  if (!m_pTableStream) return E_UNEXPECTED;
  BYTE header[HEADER_SIZE];
  if (!ReadAt(m_pTableStream.Get(), m_dwHeaderOffset, header, HEADER_SIZE)) return E_FAIL;
  const DWORD entries = coding::GetU32(header);
  const DWORD slots = coding::GetU32(header + 4);
  // The slots must lie inside the stream, and every entry needs a slot.
  const uint64_t room = m_pTableStream->GetLength() - m_dwHeaderOffset - HEADER_SIZE;
  // The product is taken in 64 bits, so a huge slot count cannot wrap past the check. On failure
  // the previously read counts stay.
  if (uint64_t{slots} * SLOT_SIZE > room || entries > slots) return E_FAIL;
  m_cEntries = entries;
  m_cSlots = slots;
  m_pHashing->SetModulus(slots);
  return S_OK;
}

bool CFileInfoTableKeyStore::WriteHeader() {
  BYTE header[HEADER_SIZE];
  coding::PutU32(header, m_cEntries);
  coding::PutU32(header + 4, m_cSlots);
  return WriteAt(m_pTableStream.Get(), m_dwHeaderOffset, header, HEADER_SIZE);
}

bool CFileInfoTableKeyStore::ReadSlot(DWORD index, Slot* slot) {
  BYTE raw[SLOT_SIZE];
  if (!ReadAt(m_pTableStream.Get(), uint64_t{m_dwHeaderOffset} + HEADER_SIZE + uint64_t{index} * SLOT_SIZE, raw,
              SLOT_SIZE))
    return false;
  slot->flags = coding::GetU32(raw);
  slot->stream = coding::GetU32(raw + 4);
  return true;
}

bool CFileInfoTableKeyStore::WriteSlot(DWORD index, const Slot& slot) {
  BYTE raw[SLOT_SIZE];
  coding::PutU32(raw, slot.flags);
  coding::PutU32(raw + 4, slot.stream);
  return WriteAt(m_pTableStream.Get(), uint64_t{m_dwHeaderOffset} + HEADER_SIZE + uint64_t{index} * SLOT_SIZE, raw,
                 SLOT_SIZE);
}

bool CFileInfoTableKeyStore::ReadName(DWORD streamNumber, std::u16string* name) {
  CUINTKey key(streamNumber);
  BYTE* buffer = m_nameBuffer.data();
  DWORD size = m_cbNameBuffer;
  // If LookUp replaced the buffer pointer, the buffer it now points at is freed with delete[], on
  // this path and below.
  if (!m_pDataStore->LookUp(&key, 0, &buffer, &size, nullptr)) {
    if (buffer != m_nameBuffer.data()) delete[] buffer;
    return false;
  }
  const bool ok = size % 2 == 0;
  if (ok) *name = coding::GetUtf16(buffer, size / 2);
  if (buffer != m_nameBuffer.data()) delete[] buffer;
  return ok;
}

bool CFileInfoTableKeyStore::HomeSlot(std::u16string_view name, DWORD* slot) {
  const std::u16string normal = NormalizeName(name);
  static const WCHAR empty = 0;
  return SUCCEEDED(m_pHashing->ComputeHash(normal.empty() ? &empty : normal.data(),
                                           static_cast<DWORD>(normal.size() * 2), slot));
}

bool CFileInfoTableKeyStore::Probe(IKey* key, DWORD* slot, bool* found) {
  if (m_cSlots == 0) return false;
  DWORD home = 0;
  if (!HomeSlot(KeyText(key), &home)) return false;
  for (DWORD step = 0; step < m_cSlots; ++step) {
    const DWORD index = (home + step) % m_cSlots;
    Slot s;
    if (!ReadSlot(index, &s)) return false;
    // An empty slot ends the run: the key is absent, and this is where Insert would place it.
    if (s.stream == 0) {
      *slot = index;
      *found = false;
      return true;
    }
    std::u16string name;
    // An entry whose name cannot be read is passed over rather than ending the run, so keys placed
    // beyond it stay reachable.
    if (!ReadName(s.stream, &name)) continue;
    ComPtr<IKey> stored = ComPtr<IKey>::Attach(
        CreateKey(key->GetType(), name.data(), static_cast<DWORD>(name.size() * 2)));
    if (stored && stored->Compare(key, 0) == 0) {
      *slot = index;
      *found = true;
      return true;
    }
  }
  return false;
}

bool CFileInfoTableKeyStore::Grow() {
  // The first check refuses a target that is not larger, as when the doubling wraps. The second
  // refuses a slot array too large for the DWORD length passed to WriteAt.
  const UINT target = NextPrime(m_cSlots * 2);
  if (target <= m_cSlots || uint64_t{target} * SLOT_SIZE > 0xFFFFFFFFull) return false;
  // Gather every entry with its name before anything is written.
  struct Entry {
    Slot slot;
    std::u16string name;
  };
  std::vector<Entry> entries;
  for (DWORD i = 0; i < m_cSlots; ++i) {
    Entry e;
    if (!ReadSlot(i, &e.slot)) return false;
    if (e.slot.stream == 0) continue;
    if (!ReadName(e.slot.stream, &e.name)) {
      // No look-up reaches an entry without its name (Probe passes over it): dropped,
      // so that it never keeps the table from growing.
      TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS,
                  u"CFileInfoTableKeyStore::Grow slot %u of stream %u dropped: its name is not in the data store\r\n", i,
                  e.slot.stream);
      continue;
    }
    entries.push_back(std::move(e));
  }
  // HomeSlot must hash with the new modulus so entries land at their homes in the larger table;
  // the old modulus is restored if the write fails.
  m_pHashing->SetModulus(target);
  std::vector<Slot> slots(target);
  for (const Entry& e : entries) {
    DWORD index = 0;
    // The probing below always finds a free slot, because kept entries are at most the old slot
    // count, which is below target.
    if (!HomeSlot(e.name, &index)) return false;
    while (slots[index].stream != 0) index = (index + 1) % target;
    slots[index] = e.slot;
  }
  std::vector<BYTE> raw(size_t{target} * SLOT_SIZE);
  for (DWORD i = 0; i < target; ++i) {
    coding::PutU32(&raw[i * SLOT_SIZE], slots[i].flags);
    coding::PutU32(&raw[i * SLOT_SIZE + 4], slots[i].stream);
  }
  if (!WriteAt(m_pTableStream.Get(), uint64_t{m_dwHeaderOffset} + HEADER_SIZE, raw.data(),
               static_cast<DWORD>(raw.size()))) {
    m_pHashing->SetModulus(m_cSlots);
    return false;
  }
  m_cSlots = target;
  m_cEntries = static_cast<DWORD>(entries.size());
  return WriteHeader();
}

LONG CFileInfoTableKeyStore::LookUp(IKey* key, DWORD, void* value, DWORD* size, IKey** found) {
  if (!key || key->GetType() != KEY_TYPE_STRING || FAILED(ReadHeader())) return 0;
  DWORD index = 0;
  bool present = false;
  if (!Probe(key, &index, &present) || !present) return 0;
  Slot s;
  if (!ReadSlot(index, &s)) return 0;
  if (size) {
    // A buffer under 8 bytes gets size 0 and no data, yet the call still returns 1 for a found
    // key.
    if (*size < FILEINFO_SIZE) {
      *size = 0;
    } else {
      if (value) {
        FILEINFO info{s.flags, s.stream};
        std::memcpy(value, &info, FILEINFO_SIZE);
      }
      *size = FILEINFO_SIZE;
    }
  }
  if (found) {
    std::u16string name;
    *found = ReadName(s.stream, &name)
                 ? CreateKey(KEY_TYPE_STRING, name.data(), static_cast<DWORD>(name.size() * 2))
                 : nullptr;
  }
  return 1;
}

HRESULT CFileInfoTableKeyStore::EnumKeys(PFN_ENUM_KEYS, void*) { return S_OK; }

DWORD CFileInfoTableKeyStore::GetCount() {
  if (FAILED(ReadHeader())) return 0;
  return m_cEntries;
}

LONG CFileInfoTableKeyStore::Insert(IKey* key, const void* value, DWORD size) {
  if (!key || key->GetType() != KEY_TYPE_STRING || !value || size != FILEINFO_SIZE) return 0;
  FILEINFO info;
  std::memcpy(&info, value, FILEINFO_SIZE);
  if (info.dwStreamNumber == 0 || FAILED(ReadHeader())) return 0;
  // Grows when the table is already two thirds full: 30 slots and 20 entries give 60 ≥ 60. Growing
  // before Probe means the slot found belongs to the new layout; a failed Grow fails the insert.
  if (uint64_t{m_cEntries} * 3 >= uint64_t{m_cSlots} * 2 && !Grow()) return 0;
  DWORD index = 0;
  bool present = false;
  if (!Probe(key, &index, &present) || present) return 0;
  if (!WriteSlot(index, Slot{info.dwFlags, info.dwStreamNumber})) return 0;
  ++m_cEntries;
  return WriteHeader() ? 1 : 0;
}

LONG CFileInfoTableKeyStore::Remove(IKey* key) {
  if (!key || key->GetType() != KEY_TYPE_STRING || FAILED(ReadHeader())) return 0;
  DWORD hole = 0;
  bool present = false;
  if (!Probe(key, &hole, &present) || !present) return 0;
  Slot removed;
  if (!ReadSlot(hole, &removed) || !WriteSlot(hole, Slot{})) return 0;
  // Move later members of the run back into the hole when their home slot no longer
  // reaches them past it.
  for (DWORD step = 1; step < m_cSlots; ++step) {
    const DWORD index = (hole + step) % m_cSlots;
    Slot s;
    // The first empty slot ends the run; nothing past it can depend on the hole. A read failure
    // also stops the shifting.
    if (!ReadSlot(index, &s) || s.stream == 0) break;
    std::u16string name;
    DWORD home = 0;
    if (!ReadName(s.stream, &name) || !HomeSlot(name, &home)) continue;
    // Example: slots 5 to 7 hold A (home 5), B (home 5) and C (home 7). Removing A leaves hole 5.
    // B's home 5 is outside (5, 6], so B moves to 5 and 6 becomes the hole. C's home 7 is inside
    // (6, 7], so C stays.
    if (InCyclicRange(home, hole, index)) continue;
    if (!WriteSlot(hole, s) || !WriteSlot(index, Slot{})) break;
    hole = index;
    // With the loop's increment this restarts at the slot just after the new hole.
    step = 0;
  }
  if (m_cEntries > 0) --m_cEntries;
  if (!WriteHeader()) return 0;
  CUINTKey nameKey(removed.stream);
  m_pDataStore->Remove(&nameKey);
  return 1;
}

HRESULT CFileInfoTableKeyStore::RemoveAll() {
  HRESULT hr = ReadHeader();
  if (FAILED(hr)) return hr;
  // Each occupied slot's name is removed before the slot is cleared. A slot read or write failure
  // returns E_FAIL, with earlier slots already cleared.
  for (DWORD i = 0; i < m_cSlots; ++i) {
    Slot s;
    if (!ReadSlot(i, &s)) return E_FAIL;
    if (s.stream == 0) continue;
    CUINTKey nameKey(s.stream);
    m_pDataStore->Remove(&nameKey);
    if (!WriteSlot(i, Slot{})) return E_FAIL;
  }
  m_cEntries = 0;
  return WriteHeader() ? S_OK : E_FAIL;
}

HRESULT CFileInfoTableKeyStore::Reload() { return ReadHeader(); }

HRESULT CFileInfoTableKeyStore::Flush() {
  if (!m_pTableStream) return E_UNEXPECTED;
  return m_pTableStream->Flush() ? S_OK : E_FAIL;
}

HRESULT CreateFileTable(IBasicStream* stream, DWORD* headerOffset) {
  if (!stream || !headerOffset) return E_INVALIDARG;
  const uint64_t at = stream->GetLength();
  const DWORD slots = NextPrime(FILE_TABLE_INITIAL_ENTRIES);
  if (at > 0xFFFFFFFFull) return E_FAIL;
  // The zero-filled buffer gives entry count 0 and every slot empty, since stream number 0 marks
  // an empty slot; only the slot count at byte 4 is set. The table goes at the stream's current
  // end, which becomes its header offset.
  std::vector<BYTE> raw(HEADER_SIZE + size_t{slots} * SLOT_SIZE, 0);
  coding::PutU32(raw.data() + 4, slots);
  if (!WriteAt(stream, at, raw.data(), static_cast<DWORD>(raw.size()))) return E_FAIL;
  *headerOffset = static_cast<DWORD>(at);
  return S_OK;
}
