// Shared inside platform/xml only: the pugixml document behind every handle.
#pragma once

#include <pugixml.hpp>

#include <memory>

namespace platform::xml_detail {

struct DocumentState {
  pugi::xml_document doc;
};

}  // namespace platform::xml_detail
