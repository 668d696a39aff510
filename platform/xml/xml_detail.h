// Shared inside platform/xml only: the pugixml document behind every handle.
#pragma once

#include <pugixml.hpp>

#include <atomic>
#include <cstdint>
#include <memory>

namespace platform::xml_detail {

// Revisions are drawn from one counter, so no two documents ever share one.
inline uint64_t NextRevision() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

struct DocumentState {
  pugi::xml_document doc;
  // Renewed by every change made through a handle (see XmlNode::DocumentRevision).
  uint64_t revision = NextRevision();
};

}  // namespace platform::xml_detail
