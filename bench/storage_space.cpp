/*
 * Shows where the bytes of a database file go, by walking its on-disk layout through a read-only
 * mapping. Mapped gives the bytes; Walker reads the file header, walks the stream directory's
 * block tree to find each stream's head block, then gives each stream a role by following the data
 * store and the storages down to record tables. Each block is claimed once, counted under a use as
 * a head, index or data block with its bytes in use; the free chain is claimed last, and any block
 * left unclaimed is counted as reached by nothing. PrintSpace walks, prints the table of uses and
 * notes, and lists files beside the file whose names begin with its name and a hyphen.
 */
#include "bench/storage_space.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/engine/base/coding.h"

namespace storage_bench {

namespace {

using coding::GetU16;
using coding::GetU32;
using coding::GetU64;

// The file's bytes, mapped read-only.
class Mapped {
 public:
  // A file that cannot be opened, is empty or cannot be mapped leaves Bytes null and Length 0,
  // which makes Walk fail.
  explicit Mapped(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      void* at = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
      if (at != MAP_FAILED) {
        m_bytes = static_cast<const BYTE*>(at);
        m_length = UINT64(info.st_size);
      }
    }
    close(fd);
  }
  ~Mapped() {
    if (m_bytes) munmap(const_cast<BYTE*>(m_bytes), m_length);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  const BYTE* Bytes() const { return m_bytes; }
  UINT64 Length() const { return m_length; }

 private:
  const BYTE* m_bytes = nullptr;
  UINT64 m_length = 0;
};

// The blocks (or bytes) of one use: a stream's head blocks, the nodes of its block index
// below the head block, its data blocks; and the data-area bytes in use in each.
enum Part { kHead, kIndex, kData, kParts };
struct Use {
  // Bytes is the file space the use takes; blocks and used are kept per part so fills can be
  // computed per part.
  double blocks[kParts] = {}, used[kParts] = {}, bytes = 0;
};

constexpr DWORD kTreeHeaderAt = 8, kHeadNodeAt = 40;
constexpr DWORD kStringType = 6;

class Walker {
 public:
  explicit Walker(const Mapped& file) : m_file(file) {}

  // Steps run in a fixed order: header fields, then the directory (its leaves give m_heads, which
  // Open needs), then roles, then each stream's blocks, then the free chain. Only then does
  // m_owner show which blocks nothing reached.
  bool Walk() {
    const BYTE* bytes = m_file.Bytes();
    if (!bytes || m_file.Length() < 44) return false;
    const DWORD headerAt = GetU32(bytes + 4);
    if (headerAt + 24 > m_file.Length()) return false;
    m_areaStart = GetU64(bytes + headerAt);
    m_blockLength = GetU32(bytes + headerAt + 8);
    m_freeCount = GetU32(bytes + headerAt + 12);
    m_freeBlock = GetU32(bytes + headerAt + 16);
    m_blockCount = GetU32(bytes + headerAt + 20);
    // Each block has a 16-byte header before its data area, so the data size is the block length
    // minus 16; the area of m_blockCount blocks must lie within the file.
    if (m_blockLength < 64 || m_areaStart + UINT64(m_blockCount) * m_blockLength > m_file.Length()) return false;
    m_dataSize = m_blockLength - 16;
    // -1 marks a block not yet claimed; Claim sets it, and a second claim is counted in m_twice.
    m_owner.assign(m_blockCount, -1);
    Add("file header (up to the blocks area)", kHead, 0, double(m_areaStart), 44);

    const DWORD directory = GetU32(bytes + 8);
    std::map<DWORD, DWORD> heads;  // stream number -> head block
    if (!Tree(directory, "stream directory", [&](DWORD key, DWORD value) { heads[key] = value; })) return false;
    // The directory's head block is claimed after Tree, which has already claimed its index nodes
    // below the head; 8 + 28 + 4 is the 40 bytes before the head node (kHeadNodeAt).
    Claim(directory, "stream directory", kHead, 8 + 28 + 4);
    m_heads = heads;
    Roles(GetU32(bytes + 12), GetU32(bytes + 16));
    for (const auto& [number, head] : heads) {
      const auto role = m_roles.find(number);
      // Streams with no role found stay under "other streams".
      StreamBlocks(head, role == m_roles.end() ? "other streams" : role->second);
    }
    FreeChain();
    double unreached = 0;
    for (DWORD block = 0; block < m_blockCount; ++block) unreached += m_owner[block] < 0;
    if (unreached > 0) Add("blocks nothing reaches", kData, unreached, unreached * m_blockLength, 0);
    const UINT64 end = m_areaStart + UINT64(m_blockCount) * m_blockLength;
    if (m_file.Length() > end) Add("room past the block count", kData, 0, double(m_file.Length() - end), 0);
    return true;
  }

  void Print() const {
    const double total = double(m_file.Length());
    std::printf("%-40s %8s %8s %6s | %6s %7s %6s | %8s %6s\n", "use", "blocks", "MiB", "%file", "heads", "index",
                "fill", "data", "fill");
    for (const std::string& name : m_order) {
      const Use& use = m_uses.at(name);
      // Fill is the bytes in use over the data area of the part's blocks: 2 index blocks of 4080
      // data bytes using 2040 bytes give 25%.
      auto fill = [&](Part part) { return use.blocks[part] > 0 ? 100 * use.used[part] / (use.blocks[part] * m_dataSize) : 0.0; };
      std::printf("%-40s %8.0f %8.2f %6.2f | %6.0f %7.0f %5.1f%% | %8.0f %5.1f%%\n", name.c_str(),
                  use.blocks[kHead] + use.blocks[kIndex] + use.blocks[kData], use.bytes / (1 << 20),
                  100 * use.bytes / total, use.blocks[kHead], use.blocks[kIndex], fill(kIndex), use.blocks[kData],
                  fill(kData));
    }
    std::printf("%-40s %8u %8.2f\n", "file", m_blockCount, total / (1 << 20));
    for (const std::string& line : m_notes) std::printf("%s\n", line.c_str());
  }

 private:
  using Entry = std::function<void(DWORD key, DWORD value)>;

  void Add(const std::string& name, Part part, double blocks, double bytes, double used) {
    // try_emplace adds a use only once, and m_order keeps the order uses first appeared, which is
    // the order Print uses.
    auto [it, added] = m_uses.try_emplace(name);
    if (added) m_order.push_back(name);
    it->second.blocks[part] += blocks;
    it->second.bytes += bytes;
    it->second.used[part] += used;
  }

  // Gives a whole block to `name` as `part`, `used` bytes of its data area in use.
  void Claim(DWORD block, const std::string& name, Part part, double used) {
    // Block numbers past the block count are ignored rather than claimed.
    if (block >= m_blockCount) return;
    if (m_owner[block] >= 0) {
      ++m_twice;
      return;
    }
    m_owner[block] = 1;
    Add(name, part, 1, m_blockLength, used);
  }

  const BYTE* Data(DWORD block) const {
    return m_file.Bytes() + m_areaStart + UINT64(block) * m_blockLength + 16;
  }

  // Walks the block tree rooted in `head`: its nodes outside the head block are claimed
  // as `name` interior / leaf nodes (none with an empty name), its leaf entries handed to
  // `each`. The head block's
  // own node is not claimed; *headUsed receives its bytes in use.
  bool Tree(DWORD head, const std::string& name, const Entry& each, double* headUsed = nullptr) {
    if (head >= m_blockCount) return false;
    const BYTE* header = Data(head) + kTreeHeaderAt;
    const DWORD height = GetU32(header + 12), root = GetU32(header + 16);
    // The field at header + 8 must be 4 and the height 1 to 16; otherwise the tree is not walked.
    if (GetU32(header + 8) != 4 || height == 0 || height > 16) return false;
    return Node(head, root, 0, height, name, each, headUsed);
  }

  bool Node(DWORD head, DWORD id, DWORD level, DWORD height, const std::string& name, const Entry& each,
            double* headUsed) {
    if (id >= m_blockCount) return false;
    const bool inHead = id == head;
    // In the head block the node starts 40 bytes into the data area, so it has 40 bytes less room.
    const BYTE* node = Data(id) + (inHead ? kHeadNodeAt : 0);
    const DWORD room = inHead ? m_dataSize - kHeadNodeAt : m_dataSize;
    const DWORD count = GetU32(node);
    // A node is a 4-byte count then 8-byte {key, value} entries; they must fit its room. With 4080
    // bytes that allows up to 509 entries.
    if (4 + 8 * UINT64(count) > room) return false;
    // Levels count from 0 at the root, so the leaves are at level height - 1; interior entries'
    // values are child node blocks.
    const bool leaf = level + 1 == height;
    const double used = 4 + 8.0 * count;
    if (inHead) {
      if (headUsed) *headUsed = used;
    } else if (!name.empty()) {
      Claim(id, name, kIndex, used);
    }
    for (DWORD i = 0; i < count; ++i) {
      const BYTE* entry = node + 4 + 8 * i;
      if (leaf) each(GetU32(entry), GetU32(entry + 4));
      else if (!Node(head, GetU32(entry + 4), level + 1, height, name, each, headUsed)) return false;
    }
    return true;
  }

  // A stream's bytes through its block index, without claiming anything.
  struct Stream {
    UINT64 length = 0;
    std::map<DWORD, DWORD> blocks;  // ordinal -> block
  };
  bool Open(DWORD number, Stream* stream) {
    const auto head = m_heads.find(number);
    if (head == m_heads.end() || head->second >= m_blockCount) return false;
    // A stream's length is the first 8 bytes of its head block's data area.
    stream->length = GetU64(Data(head->second));
    stream->blocks.clear();
    return Tree(head->second, "", [&](DWORD key, DWORD value) { stream->blocks[key] = value; });
  }
  bool Read(const Stream& stream, UINT64 at, DWORD count, BYTE* out) const {
    if (at + count > stream.length) return false;
    while (count > 0) {
      // Stream bytes are cut into data-size pieces by ordinal. With 4080 data bytes, reading 20
      // bytes at 4070 takes 10 bytes from ordinal 0 at offset 4070, then 10 from ordinal 1 at
      // offset 0.
      const auto block = stream.blocks.find(DWORD(at / m_dataSize));
      if (block == stream.blocks.end() || block->second >= m_blockCount) return false;
      const DWORD offset = DWORD(at % m_dataSize), part = std::min(count, m_dataSize - offset);
      std::memcpy(out, Data(block->second) + offset, part);
      out += part;
      at += part;
      count -= part;
    }
    return true;
  }

  // What each stream holds: the data store's streams, and from the root storage down the
  // file tables, storages, record tables and named streams.
  void Roles(DWORD dataStore, DWORD rootStorage) {
    Stream stream;
    m_roles[dataStore] = "names (data store: header)";
    if (Open(dataStore, &stream) && stream.length >= 20) {
      // 20 header bytes, then up to 8 class entries of 8 bytes; the class count read at offset 16
      // is capped at 8 to fit the buffer.
      BYTE header[20 + 8 * 8] = {};
      Read(stream, 0, 20, header);
      const DWORD classes = std::min<DWORD>(GetU32(header + 16), 8);
      Read(stream, 20, 8 * classes, header + 20);
      m_roles[GetU32(header + 4)] = "names (data store: records)";
      m_roles[GetU32(header + 8)] = "names (data store: index)";
      for (DWORD c = 0; c < classes; ++c) {
        // The free-list stream number is in the second half of each class entry; 0 is skipped.
        if (const DWORD list = GetU32(header + 20 + 8 * c + 4)) m_roles[list] = "names (data store: free lists)";
      }
    }
    Storage(rootStorage, 0);
  }

  void Storage(DWORD number, int depth) {
    Stream stream;
    BYTE header[8];
    m_roles[number] = "storage streams";
    // Depth is capped at 8, so storages nested deeper are left with only their own role.
    if (depth > 8 || !Open(number, &stream) || !Read(stream, 0, 8, header)) return;
    const DWORD tableNumber = GetU32(header + 4);
    m_roles[tableNumber] = "file tables";
    Stream table;
    BYTE counts[8];
    if (!Open(tableNumber, &table) || !Read(table, 0, 8, counts)) return;
    const DWORD slots = GetU32(counts + 4);
    // The table's slot count is at offset 4; slots of 8 bytes follow from offset 8, the entry's
    // stream number in their second half, 0 for an empty slot.
    for (DWORD i = 0; i < slots; ++i) {
      BYTE slot[8];
      if (!Read(table, 8 + 8 * UINT64(i), 8, slot)) return;
      if (const DWORD entry = GetU32(slot + 4)) NamedEntry(entry, depth);
    }
  }

  void NamedEntry(DWORD number, int depth) {
    Stream stream;
    BYTE first[16] = {};
    if (!Open(number, &stream)) return;
    Read(stream, 0, DWORD(std::min<UINT64>(16, stream.length)), first);
    // A stream is read as a record table when it starts with these 16 bytes, as a storage when it
    // is 8 bytes long and starts with its own number, and otherwise as a named stream.
    if (std::memcmp(first, "DATABASESTREAMS", 16) == 0) {
      Table(number, stream);
    } else if (stream.length == 8 && GetU32(first) == number) {
      Storage(number, depth + 1);
    } else {
      m_roles[number] = "named streams (documents)";
    }
  }

  // A record table: its record and variable-data streams, and what its text fields hold.
  void Table(DWORD number, const Stream& tableStream) {
    m_roles[number] = "table streams";
    BYTE header[60];
    if (!Read(tableStream, 0, 60, header)) return;
    const DWORD columns = GetU32(header + 32), varNumber = GetU32(header + 36), count = GetU32(header + 40),
                length = GetU32(header + 44), recordNumber = GetU32(header + 56);
    m_roles[recordNumber] = "record streams";
    m_roles[varNumber] = "variable-data streams";
    std::vector<BYTE> descriptors(15 * size_t(columns));
    Stream records, variable;
    if (columns == 0 || !Read(tableStream, 60, DWORD(descriptors.size()), descriptors.data()) ||
        !Open(recordNumber, &records) || !Open(varNumber, &variable))
      return;
    double fixedText = 0, numbers = 0, liveUtf16 = 0, utf8 = 0;
    std::vector<BYTE> record(length), text;
    for (DWORD r = 0; r < count && Read(records, UINT64(r) * length, length, record.data()); ++r) {
      for (DWORD c = 0; c < columns; ++c) {
        const BYTE* d = &descriptors[15 * size_t(c)];
        const DWORD type = d[2], width = GetU16(d + 3), offset = GetU32(d + 11);
        if (width != 0) {
          numbers += width;
          continue;
        }
        fixedText += 8;
        // A column with a nonzero width is a fixed field; the others take an 8-byte {position,
        // length} slot. Only string columns whose bit c is set in the record's leading bitmap have
        // text read and counted.
        if (type != kStringType || !(record[c / 8] & (1u << (c % 8)))) continue;
        const DWORD at = GetU32(&record[offset]), bytes = GetU32(&record[offset + 4]);
        text.resize(bytes);
        if (!Read(variable, at, bytes, text.data())) continue;
        liveUtf16 += bytes;
        utf8 += Utf8Length(text.data(), bytes / 2);
      }
    }
    // The bitmaps are counted as (columns + 8) / 8 bytes per record.
    const double bitmap = double(count) * ((columns + 8) / 8);
    char line[512];
    std::snprintf(line, sizeof line,
                  "table in stream %u: %u records of %u bytes (record stream %.2f MiB: field bitmaps %.2f, "
                  "fixed-width fields %.2f, variable-field slots {position, length} %.2f; %.2f MiB past the "
                  "last record); variable data %.2f MiB: live text %.2f MiB as UTF-16, %.2f MiB as UTF-8 would be; "
                  "%.2f MiB not reached by any record",
                  number, count, length, records.length / double(1 << 20), bitmap / (1 << 20), numbers / (1 << 20),
                  fixedText / (1 << 20), (records.length - double(count) * length) / (1 << 20),
                  variable.length / double(1 << 20), liveUtf16 / (1 << 20), utf8 / (1 << 20),
                  (variable.length - liveUtf16) / (1 << 20));
    // Only tables of at least 1000 records get a note.
    if (count >= 1000) m_notes.emplace_back(line);
  }

  static double Utf8Length(const BYTE* units, DWORD count) {
    double bytes = 0;
    for (DWORD i = 0; i < count; ++i) {
      const DWORD unit = GetU16(units + 2 * i);
      // A UTF-16 unit below 0x80 takes 1 UTF-8 byte and below 0x800 takes 2; a high surrogate with
      // a unit after it is taken as a pair worth 4; any other unit takes 3. So "A", U+00E9, U+4E2D
      // and one pair give 1 + 2 + 3 + 4 = 10.
      if (unit < 0x80) bytes += 1;
      else if (unit < 0x800) bytes += 2;
      else if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count) bytes += 4, ++i;
      else bytes += 3;
    }
    return bytes;
  }

  // A stream's head block, index nodes and data blocks, as `role`.
  void StreamBlocks(DWORD head, const std::string& role) {
    if (head >= m_blockCount) return;
    const UINT64 length = GetU64(Data(head));
    std::vector<DWORD> data;
    double headUsed = 0;
    // A tree that does not walk counts the stream in m_broken and claims none of its blocks.
    if (!Tree(head, role, [&](DWORD, DWORD value) { data.push_back(value); }, &headUsed)) {
      ++m_broken;
      return;
    }
    Claim(head, role, kHead, 8 + 28 + 4 + headUsed);
    UINT64 left = length;
    for (DWORD block : data) {
      // Each data block is full until the last: a 10000-byte stream with 4080 data bytes per block
      // uses 4080, 4080 and 1840.
      const UINT64 used = std::min<UINT64>(left, m_dataSize);
      left -= used;
      Claim(block, role, kData, double(used));
    }
  }

  // The free-chain blocks and the free blocks they record.
  void FreeChain() {
    if (m_freeCount == 0) return;
    const DWORD perBlock = m_dataSize / 4;
    DWORD chain = m_freeBlock;
    DWORD k = m_freeCount;  // entries left to read, newest first
    while (k > 0 && chain < m_blockCount) {
      // Entries are read from the newest down. With 1020 entries per block and k = 1500, first is
      // 1020: slots 479 down to 1 are claimed as free blocks, the chain block is counted with 4 *
      // 480 bytes in use, and k becomes 1020; the next block then gives slots 1019 down to 1 and k
      // = 0.
      const DWORD first = (k - 1) / perBlock * perBlock;
      for (DWORD entry = k - 1; entry > first; --entry)
        Claim(GetU32(Data(chain) + 4 * (entry - first)), "free blocks (on the free chain)", kData, 0);
      Claim(chain, "free-chain blocks", kData, 4.0 * (k - first));
      k = first;
      DWORD link = 0;
      // The next chain block is read from offset 8 of this block's 16-byte header, just before its
      // data area.
      std::memcpy(&link, Data(chain) - 16 + 8, 4);
      chain = link;
    }
  }

  const Mapped& m_file;
  UINT64 m_areaStart = 0;
  DWORD m_blockLength = 0, m_dataSize = 0, m_freeCount = 0, m_freeBlock = 0, m_blockCount = 0;
  std::vector<int> m_owner;
  std::map<DWORD, DWORD> m_heads;
  std::map<DWORD, std::string> m_roles;
  std::map<std::string, Use> m_uses;
  std::vector<std::string> m_order;
  std::vector<std::string> m_notes;
  int m_twice = 0, m_broken = 0;

 public:
  int Twice() const { return m_twice; }
  int Broken() const { return m_broken; }
};

}  // namespace

bool PrintSpace(const std::string& path) {
  const Mapped file(path);
  Walker walker(file);
  if (!walker.Walk()) {
    std::printf("%s: does not walk as a database file\n", path.c_str());
    return false;
  }
  std::printf("\nwhere the bytes of %s go (%.2f MiB):\n", path.c_str(), file.Length() / double(1 << 20));
  walker.Print();
  // The line of blocks reached twice and streams that did not walk is printed only when either
  // count is nonzero.
  if (walker.Twice() || walker.Broken())
    std::printf("(%d blocks reached twice, %d streams whose index does not walk)\n", walker.Twice(), walker.Broken());
  const std::filesystem::path at(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(at.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    // Lists files in the same folder whose names begin with the file's name followed by a hyphen.
    if (name.rfind(at.filename().string() + "-", 0) == 0)
      std::printf("beside it: %s %.2f MiB\n", name.c_str(), double(entry.file_size(error)) / (1 << 20));
  }
  return true;
}

}  // namespace storage_bench
