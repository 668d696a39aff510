/*
 * Merges the sync service's device-list replies into records and keeps one tree item per record
 * under a root whose text and image show the count. A merge marks every record stale, matches each
 * valid element to a record by id, and updates or appends that record. It then deletes whatever is
 * still stale, together with its item. The online flag comes from the discovered-device list and
 * shows as "(on)" at the end of the stored name.
 */
#include "transfer_program/lan/associated_devices.h"

#include <json/reader.h>
#include <json/value.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

#include "common/text/base64.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

namespace {

constexpr char kOnlineMark[] = "(on)";
constexpr size_t kOnlineMarkBytes = sizeof(kOnlineMark) - 1;

bool ParseJson(std::string_view text, Json::Value* root) {
  Json::Reader reader;
  try {
    return reader.parse(text.data(), text.data() + text.size(), *root, false);
  } catch (const std::bad_alloc&) {
    // Running out of memory is passed on; any other reader exception counts as a failed parse.
    throw;
  } catch (const std::exception&) {
    return false;  // the reader's nesting limit
  }
}

// atoi: blanks, a sign, digits up to the first other character; saturated to 32 bits.
INT AtoiSaturated(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // The value is clamped at INT_MAX + 1 so the negative case can still reach INT_MIN.
    // "-2147483648" gives INT_MIN, while "99999999999" saturates to INT_MAX.
    if (value > int64_t(INT_MAX) + 1) value = int64_t(INT_MAX) + 1;
  }
  if (negative) return INT(-value);
  return value > INT_MAX ? INT_MAX : INT(value);
}

// A number member: an integer (saturated) or a string read with atoi; missing gives 0.
// False for any other type.
bool ReadNumber(const Json::Value& element, const char* key, INT* out) {
  const Json::Value* value = element.find(key, key + std::strlen(key));
  *out = 0;
  if (!value || value->isNull()) return true;
  if (value->isString()) {
    *out = AtoiSaturated(value->asString());
    return true;
  }
  if (!value->isIntegral()) return false;
  // An integral value outside int is either above INT_MAX (isUInt64) or below INT_MIN, and it
  // saturates to that end.
  if (value->isInt()) {
    *out = value->asInt();
  } else if (value->isUInt64()) {
    *out = INT_MAX;  // above INT_MAX
  } else {
    *out = INT_MIN;
  }
  return true;
}

// A text member; missing gives empty. False for any other type.
bool ReadText(const Json::Value& element, const char* key, std::string* out) {
  const Json::Value* value = element.find(key, key + std::strlen(key));
  out->clear();
  if (!value || value->isNull()) return true;
  if (!value->isString()) return false;
  *out = value->asString();
  return true;
}

bool EqualsFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (platform::FoldLower(char16_t(static_cast<unsigned char>(a[i]))) !=
        platform::FoldLower(char16_t(static_cast<unsigned char>(b[i])))) {
      return false;
    }
  }
  return true;
}

// AddOnlineMark and RemoveOnlineMark: 1 when the name changed.
bool AddOnlineMark(associate_devices_tag& record) {
  // A name that already holds the mark anywhere is left alone. Otherwise the name is first cut to
  // 251 bytes so that the marked name still fits in 255.
  if (record.devicename.find(kOnlineMark) != std::string::npos) return false;
  record.devicename = CAssociatedDevices::CutText(record.devicename, CAssociatedDevices::kTextBytes - kOnlineMarkBytes);
  record.devicename += kOnlineMark;
  record.changed = 1;
  return true;
}

bool RemoveOnlineMark(associate_devices_tag& record) {
  const size_t at = record.devicename.find(kOnlineMark);
  if (at == std::string::npos) return false;
  // Everything from the first mark onward is dropped.
  record.devicename.resize(at);
  record.changed = 1;
  return true;
}

}  // namespace

std::string CAssociatedDevices::CutText(std::string_view text, size_t bytes) {
  if (const size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  if (text.size() <= bytes) return std::string(text);
  size_t end = bytes;
  // Back over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // Example: bytes = 5 on the 6-byte "abcdé". text[5] is the continuation byte of é, so end backs
  // up to 4 and "abcd" is returned.
  return std::string(text.substr(0, end));
}

int32_t CAssociatedDevices::ImageOfType(std::string_view type) {
  if (EqualsFolded(type, "pc")) return kPcImage;
  if (EqualsFolded(type, "ipad")) return kIpadImage;
  if (EqualsFolded(type, "iphone")) return kIphoneImage;
  if (EqualsFolded(type, "android")) return kAndroidImage;
  return kOtherImage;
}

bool CAssociatedDevices::LookUpKnown(std::string_view deviceId, BYTE* known) {
  return m_discovered.FindKnownFlag(deviceId, known);
}

void CAssociatedDevices::InsertRoot() {
  m_root = m_tree.InsertItem(u"关联设备 [ 0 ]", kEmptyRootImage, 0, TreePlace::Last);
  // The shown count matches the new root's zero text, so a later count update with no records
  // changes nothing.
  m_nShownCount = 0;
}

void CAssociatedDevices::RefreshTree() {
  for (associate_devices_tag& record : m_records) {
    if (record.treeItem) m_tree.DeleteItem(record.treeItem);
  }
  m_records.clear();
  if (m_root) m_tree.DeleteItem(m_root);
  InsertRoot();
}

void CAssociatedDevices::ResetAssociatedDeviceItems() {
  // Only the handles are forgotten. No item is deleted and the records stay, so the next inserts
  // create fresh items.
  for (associate_devices_tag& record : m_records) record.treeItem = 0;
  m_root = 0;
  m_nShownCount = 0;
}

void CAssociatedDevices::ShowKeptDevices() {
  ResetAssociatedDeviceItems();
  InsertRoot();
  for (associate_devices_tag& record : m_records) InsertAssociatedDeviceItem(record);
  UpdateAssociatedDeviceCount();
}

void CAssociatedDevices::ClearAssociatedDevices() { m_records.clear(); }

void CAssociatedDevices::InsertAssociatedDeviceItem(associate_devices_tag& record) {
  BYTE known = 0;
  // A device found in the discovered list overrides the stored flag; a device not found keeps its
  // flag.
  if (LookUpKnown(record.deviceid, &known)) record.online = known;
  if (record.online) {
    AddOnlineMark(record);
  } else {
    RemoveOnlineMark(record);
  }
  // A record that already has an item returns here, so only a new item takes the name set in this
  // call.
  if (record.treeItem) return;
  const int32_t image = ImageOfType(record.devicetype);
  record.treeItem = m_tree.InsertItem(platform::Utf8ToUtf16(record.devicename), image, m_root, TreePlace::Last);
  record.changed = 0;
}

void CAssociatedDevices::UpdateAssociatedDeviceItem(associate_devices_tag& record) {
  if (record.treeItem) m_tree.SetItemText(record.treeItem, platform::Utf8ToUtf16(record.devicename));
}

void CAssociatedDevices::UpdateAssociatedDeviceCount() {
  const int n = int(std::min<size_t>(m_records.size(), INT_MAX));
  // Example: 3 records after a shown count of 0 set the full-root image and the count 3 in the
  // root text.
  if (n == m_nShownCount || !m_root) return;
  m_nShownCount = n;
  if (n < 1) {
    m_tree.SetItemImage(m_root, kEmptyRootImage);
    m_tree.SetItemText(m_root, u"关联设备 [ 0 ]");
  } else {
    m_tree.SetItemImage(m_root, kRootImage);
    m_tree.SetItemText(m_root, platform::Format(u"关联设备 [ %d ]", n));
  }
  m_tree.Expand(m_root);
}

int CAssociatedDevices::OnDeviceListReady(std::string_view body) {
  // An empty or unusable reply returns before any record is marked stale, so nothing is removed.
  if (body.empty()) return 1;
  Json::Value root;
  if (!ParseJson(body, &root) || !root.isArray()) return 1;

  for (associate_devices_tag& record : m_records) record.stale = 1;

  for (const Json::Value& element : root) {
    if (!element.isObject()) continue;
    associate_devices_tag fresh;
    std::string encodedName;
    if (!ReadNumber(element, "id", &fresh.id) || !ReadNumber(element, "userid", &fresh.userid) ||
        !ReadText(element, "deviceid", &fresh.deviceid) || !ReadText(element, "devicename", &encodedName) ||
        !ReadText(element, "devicetype", &fresh.devicetype)) {
      // A skipped element clears no stale flag, so any record with its id is removed at the end.
      continue;
    }
    fresh.deviceid = CutText(fresh.deviceid);
    fresh.devicetype = CutText(fresh.devicetype);
    fresh.devicename = CutText(Base64Decode(encodedName));
    BYTE known = 0;
    if (LookUpKnown(fresh.deviceid, &known) && known) {
      AddOnlineMark(fresh);
      fresh.online = 1;
    }
    fresh.changed = 0;

    // Matching is by id alone, and a missing id reads as 0. A second element with an id already
    // seen updates that record instead of adding a new one.
    auto same = std::find_if(m_records.begin(), m_records.end(),
                             [&](const associate_devices_tag& r) { return r.id == fresh.id; });
    if (same != m_records.end()) {
      same->online = fresh.online;
      same->stale = 0;
      // The fresh name carries the mark when online, so a change of flag alone also rewrites the
      // item text. userid, deviceid and devicetype of a kept record are not updated.
      same->changed = same->devicename != fresh.devicename ? 1 : 0;
      if (same->changed) {
        same->devicename = fresh.devicename;
        UpdateAssociatedDeviceItem(*same);
        same->changed = 0;
      }
      continue;
    }
    fresh.treeItem = 0;
    fresh.stale = 0;
    // The item is created before the record moves into the vector, so the handle travels with the
    // record.
    InsertAssociatedDeviceItem(fresh);
    m_records.push_back(std::move(fresh));
  }

  for (associate_devices_tag& record : m_records) {
    // Items are deleted first, while the stale records still hold their handles.
    if (record.stale && record.treeItem) m_tree.DeleteItem(record.treeItem);
  }
  std::erase_if(m_records, [](const associate_devices_tag& r) { return r.stale != 0; });

  UpdateAssociatedDeviceCount();
  return 0;
}

const associate_devices_tag* CAssociatedDevices::FindByItemText(std::u16string_view text) const {
  for (const associate_devices_tag& record : m_records) {
    // The first record whose name, online mark included, matches the text wins.
    if (platform::IEquals(platform::Utf8ToUtf16(record.devicename), text)) return &record;
  }
  return nullptr;
}
