// The ribbon's layout document (ParseRibbon), read into a RibbonLayout before any widget is made.
#include <QXmlStreamReader>
#include <map>

#include "platform/ui/ribbon_bar.h"

namespace platform::ui {

namespace {

// Maps each element tag to its kind; a tag missing from this map makes ReadElements fail, and with
// it the whole parse.
const std::map<QString, RibbonKind> kKinds = {
    {QStringLiteral("button"), RibbonKind::Button}, {QStringLiteral("check"), RibbonKind::Check},
    {QStringLiteral("label"), RibbonKind::Label},   {QStringLiteral("combo"), RibbonKind::Combo},
    {QStringLiteral("edit-combo"), RibbonKind::EditCombo}, {QStringLiteral("edit"), RibbonKind::Edit},
    {QStringLiteral("menu"), RibbonKind::Menu}};

// A missing id reads as 0 and succeeds. An id that does not convert to an unsigned integer fails,
// so both id="abc" and id="" make the parse fail.
bool ReadId(const QXmlStreamAttributes& attributes, UINT* id) {
  if (!attributes.hasAttribute(QStringLiteral("id"))) {
    *id = 0;
    return true;
  }
  bool ok = false;
  *id = attributes.value(QStringLiteral("id")).toUInt(&ok);
  return ok;
}

// A missing attribute gives an empty string.
std::u16string Text(const QXmlStreamAttributes& attributes, const char* name) {
  return attributes.value(QLatin1String(name)).toString().toStdU16String();
}

// Reads the menu entries under the reader's current element: <item id text/> and
// <separator/>.
bool ReadItems(QXmlStreamReader& reader, std::vector<MenuItem>* items) {
  while (reader.readNextStartElement()) {
    // A default MenuItem, with no id and no text, stands for a separator.
    MenuItem item;  // a separator: no id, no text
    if (reader.name() == QLatin1String("item")) {
      if (!ReadId(reader.attributes(), &item.id)) return false;
      item.text = Text(reader.attributes(), "text");
    } else if (reader.name() != QLatin1String("separator")) {
      return false;
    }
    items->push_back(std::move(item));
    // Skipping to the item's end element keeps any children of an item from being read as the next
    // entry.
    reader.skipCurrentElement();
  }
  return true;
}

// Reads the elements under the reader's current element (a panel or the tab row).
bool ReadElements(QXmlStreamReader& reader, std::vector<RibbonElement>* elements) {
  while (reader.readNextStartElement()) {
    auto kind = kKinds.find(reader.name().toString());
    if (kind == kKinds.end()) return false;
    RibbonElement element;
    element.kind = kind->second;
    const QXmlStreamAttributes attributes = reader.attributes();
    if (!ReadId(attributes, &element.id)) return false;
    element.text = Text(attributes, "text");
    // A missing or non-numeric width reads as 0.
    element.width = attributes.value(QStringLiteral("width")).toInt();
    element.fit = Text(attributes, "fit");
    // Only the exact value "large" sets it; any other size, or none, leaves the element normal.
    element.large = attributes.value(QStringLiteral("size")) == QLatin1String("large");
    // Items are read for every kind, not just menus, so any child of a button that is not an item
    // or separator also fails the parse. This call consumes the element's end tag.
    if (!ReadItems(reader, &element.items)) return false;
    elements->push_back(std::move(element));
  }
  return true;
}

}  // namespace

// The layout is built in a local and moved out only at the end, so a failed parse leaves *layout
// unchanged.
bool ParseRibbon(const QByteArray& xml, RibbonLayout* layout) {
  QXmlStreamReader reader(xml);
  RibbonLayout result;
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("ribbon")) return false;
  while (reader.readNextStartElement()) {
    if (reader.name() == QLatin1String("application-button")) {
      // emplace replaces any earlier application button, so only the last one in the document
      // counts.
      RibbonElement& button = result.application.emplace();
      button.kind = RibbonKind::Menu;
      button.text = Text(reader.attributes(), "text");
      const std::u16string key = Text(reader.attributes(), "key");
      // The key must be at most one UTF-16 unit; an absent or empty key is stored as 0.
      if (key.size() > 1) return false;
      result.applicationKey = key.empty() ? 0 : key[0];
      if (!ReadItems(reader, &button.items)) return false;
      continue;
    }
    if (reader.name() == QLatin1String("tab-row")) {
      // Repeated tab rows append to the same list.
      if (!ReadElements(reader, &result.tabRow)) return false;
      continue;
    }
    if (reader.name() != QLatin1String("category")) return false;
    RibbonCategory& category = result.categories.emplace_back();
    category.name = Text(reader.attributes(), "name");
    // This loop ends at the category's end tag, and any child other than a panel fails.
    while (reader.readNextStartElement()) {
      if (reader.name() != QLatin1String("panel")) return false;
      RibbonPanel& panel = category.panels.emplace_back();
      panel.name = Text(reader.attributes(), "name");
      if (!ReadElements(reader, &panel.elements)) return false;
    }
  }
  // A malformed or truncated document also ends the loops above. Without this check it would pass
  // as a shorter layout.
  if (reader.hasError()) return false;
  *layout = std::move(result);
  return true;
}

}  // namespace platform::ui
