/*
 * Builds, parses and saves the document that XmlDocument handles share. LoadXml starts a fresh
 * DocumentState through Create and parses the text, converted to UTF-8, as a fragment.
 * IsOneDocument then checks the top-level children and walks the tree for repeated attribute
 * names; any refusal resets the tree, so the handle holds an empty document. Save picks the output
 * encoding from the declaration and serializes into a StringWriter buffer. Only after that does it
 * open and write the file, so a failed serialization never touches the file.
 */
#include "platform/xml/xml_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/xml/xml_detail.h"

namespace platform {

namespace {

// Entities other than the predefined ones stay as written; a DTD is parsed only to refuse it.
// Parsed as a fragment so that text outside the document element is seen and refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_fragment;

// Sorted, so that an element with a great many attributes costs n log n, not n squared.
bool HasDuplicateAttributes(pugi::xml_node element, std::vector<const char*>& names) {
  // The walker reuses one buffer for every element, so the previous element's names are dropped
  // here; the pointers refer to the document's own strings.
  names.clear();
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) names.push_back(a.name());
  // Fewer than two attributes cannot repeat a name.
  if (names.size() < 2) return false;
  // Sorting puts equal names side by side: b, a, b becomes a, b, b, and the neighbour check at i =
  // 2 finds the pair.
  std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  for (size_t i = 1; i < names.size(); ++i) {
    if (std::strcmp(names[i - 1], names[i]) == 0) return true;
  }
  return false;
}

struct DuplicateAttributeFinder : pugi::xml_tree_walker {
  bool found = false;
  std::vector<const char*> names;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element && HasDuplicateAttributes(node, names)) found = true;
    // Returning false stops the traversal at the first element with a repeated name.
    return !found;
  }
};

// One document element, no DTD and no text outside the document element.
bool IsOneDocument(pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node child : doc.children()) {
    switch (child.type()) {
      case pugi::node_element: ++elements; break;
      case pugi::node_declaration:
      case pugi::node_comment:
      case pugi::node_pi: break;
      // Parsing as a fragment makes text outside the document element appear here as a top-level
      // text node; that, CDATA, a doctype and any other kind refuse the document.
      default: return false;
    }
  }
  // A document of only comments (0 elements) is refused, and so is one with two top-level
  // elements.
  if (elements != 1) return false;
  DuplicateAttributeFinder finder;
  doc.traverse(finder);
  return !finder.found;
}

class StringWriter : public pugi::xml_writer {
 public:
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
  std::string text;
};

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried with the same remaining range.
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

HRESULT XmlDocument::Create() {
  try {
    // A new state leaves existing handles on the old shared document. m_state is replaced last, so
    // a bad_alloc from make_shared keeps the old document here too.
    auto state = std::make_shared<xml_detail::DocumentState>();
    m_node = state->doc.internal_object();
    m_attr = nullptr;
    m_state = std::move(state);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT XmlDocument::LoadXml(std::u16string_view text) {
  HRESULT hr = Create();
  if (FAILED(hr)) return hr;
  try {
    const std::string utf8 = Utf16ToUtf8(text);
    pugi::xml_document& doc = m_state->doc;
    // The encoding is given as UTF-8 because the conversion above produced UTF-8, whatever the
    // text's declaration says.
    pugi::xml_parse_result parsed = doc.load_buffer(utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
    if (parsed.status == pugi::status_out_of_memory) {
      // The reset leaves an empty document rather than a partly built tree.
      doc.reset();
      return E_OUTOFMEMORY;
    }
    // A syntax error and a well-formed text that IsOneDocument refuses both give S_FALSE.
    if (!parsed || !IsOneDocument(doc)) {
      doc.reset();
      return S_FALSE;
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    // Create succeeded before the try, so m_state is set here.
    m_state->doc.reset();
    return E_OUTOFMEMORY;
  }
}

XmlNode XmlDocument::DocumentElement() const {
  // A default-constructed document has no state and so no element.
  if (!m_state) return XmlNode();
  pugi::xml_node element = m_state->doc.document_element();
  if (!element) return XmlNode();
  return XmlNode(m_state, element.internal_object(), nullptr);
}

HRESULT XmlDocument::Save(std::u16string_view path) const {
  if (!m_state) return E_UNEXPECTED;
  try {
    const pugi::xml_document& doc = m_state->doc;
    pugi::xml_encoding encoding = pugi::encoding_utf8;
    unsigned flags = pugi::format_raw;
    // Every declaration is checked, and one naming UTF-16 switches the output; no later one
    // switches it back.
    for (pugi::xml_node child : doc.children()) {
      if (child.type() != pugi::node_declaration) continue;
      std::u16string declared = Utf8ToUtf16(child.attribute("encoding").value());
      // Only the first six characters are compared, case-insensitively, so "UTF-16LE" and "utf-16"
      // match, while "UTF-8" stays shorter and does not.
      if (IEquals(std::u16string_view(declared).substr(0, 6), u"UTF-16")) {
        encoding = pugi::encoding_utf16_le;
        flags |= pugi::format_write_bom;
      }
    }
    StringWriter writer;
    // A declaration is written only when the document has one.
    doc.save(writer, "", flags | pugi::format_no_declaration, encoding);
    const std::string file = Utf16ToUtf8(path);
    // An empty path is refused, and so is one with a zero character, which would cut short the C
    // string handed to open.
    if (file.empty() || file.find('\0') != std::string::npos) return E_INVALIDARG;
    // O_TRUNC replaces any old content; O_NOFOLLOW refuses a symbolic link as the last path
    // component; 0666 is reduced by the process umask.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return E_FAIL;
    const bool written = WriteAll(fd, writer.text);
    // The close result counts as well, since data can still fail to reach the file at close; the
    // call succeeds only when both the write and the close succeed.
    const bool closed = ::close(fd) == 0;
    return written && closed ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform
