/*
 * Turns the servlet's contact reply into per-contact changes sorted into deletions, additions and
 * updates. ParseContactReply parses the bytes, and ReadReply checks the envelope and walks each
 * entry. For each entry a fresh CEntryReader takes every item through Item, which decodes the
 * base64 members into the change's texts. Its Finish then writes out the overflow lists and picks
 * the kind from counts of removed and placed items. Type and size checks throw BadReply from any
 * depth, and ParseContactReply catches it and empties the reply, so a partly filled result is
 * never returned.
 */
#include "service_provider/sync/contact_reply.h"

#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/base/convert.h"
#include "common/text/base64.h"
#include "service_provider/sync/sync_servlet.h"

namespace {

// Any member of the wrong type or over its cap refuses the whole reply.
struct BadReply {};

// A member holding JSON null is treated like a missing one, so callers only test the pointer.
const Json::Value* Member(const Json::Value& object, const char* name) {
  const Json::Value* value = object.find(name, name + std::strlen(name));
  return value && !value->isNull() ? value : nullptr;
}

std::string PlainText(const Json::Value& object, const char* name) {
  std::string text;
  // Any failed read refuses the whole reply.
  if (!ReadSyncText(object, name, kSyncReplyMaxBase64Chars, &text)) throw BadReply{};
  return text;
}

std::u16string Decoded(const Json::Value& object, const char* name) {
  // Base64 is decoded first, then UTF-8 is converted to UTF-16; only the base64 form is capped, by
  // PlainText.
  return platform::Utf8ToUtf16(Base64Decode(PlainText(object, name)));
}

// An object member; missing reads as an empty object.
const Json::Value& ObjectMember(const Json::Value& object, const char* name) {
  // A static empty object lets a missing member be returned by reference with no per-call
  // allocation.
  static const Json::Value kEmpty(Json::objectValue);
  const Json::Value* value = Member(object, name);
  if (!value) return kEmpty;
  // A member that is present but not an object, such as a string, refuses the reply instead of
  // reading as empty.
  if (!value->isObject()) throw BadReply{};
  return *value;
}

// "TYPE" read as a decimal number cut toward zero; 0 when it is none.
int NumberType(const std::u16string& text) {
  const std::string bytes = platform::Utf16ToUtf8(text);
  double value = 0;
  // from_chars needs only a leading number, so "3x" reads as 3; a leading space or "+" makes it
  // fail, and the type then reads as 0.
  const auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  (void)end;
  // The 1e9 bound keeps the int conversion below in range.
  if (ec != std::errc() || !std::isfinite(value) || std::fabs(value) > 1e9) return 0;
  // For example, "2.9" gives 2 and "-1.5" gives -1, which no case of Number takes.
  return int(std::trunc(value));
}

// One entry's working state.
class CEntryReader {
 public:
  explicit CEntryReader(CONTACT_REPLY_CHANGE* change) : m_change(change) {}

  void Item(const Json::Value& item) {
    if (!item.isObject()) throw BadReply{};
    // A mimetype or del of the wrong type refuses the reply. A missing one reads as mimetype 0,
    // which the default ignores, or as del false.
    const Json::Value* mimetypeValue = Member(item, "mimetype");
    if (mimetypeValue && !mimetypeValue->isInt()) throw BadReply{};
    const Json::Value* delValue = Member(item, "del");
    if (delValue && !delValue->isBool()) throw BadReply{};
    const int mimetype = mimetypeValue ? mimetypeValue->asInt() : 0;
    const bool del = delValue && delValue->asBool();
    switch (mimetype) {
      case 1:
        Single(item, del, "DATA", CT_EMAIL, CT_MORE_EMAILS);
        break;
      case 10:
        Single(item, del, "URL", CT_URL, CT_MORE_URLS);
        break;
      case 6:
        Name(item, del);
        break;
      case 8:
        Nickname(item, del);
        break;
      case 7:
        Organisation(item, del);
        break;
      case 3:
        Address(item, del);
        break;
      case 5:
        Number(item, del);
        break;
      // Note, photo, date and instant-messaging items touch neither counter, so they never decide
      // the entry's kind, and their "del" is ignored.
      case 102: {
        const std::u16string note = Decoded(ObjectMember(item, "value"), "NOTE");
        // The first non-empty note fills CT_NOTE and each later one overwrites CT_NOTE2; an empty
        // note leaves CT_NOTE empty, so the next note still goes there.
        Text(Text(CT_NOTE).empty() ? CT_NOTE : CT_NOTE2) = note;
        break;
      }
      case 4: {
        const Json::Value& data = ObjectMember(item, "data");
        // CRC and LENGTH are taken as plain text, not base64, and a later photo item overwrites an
        // earlier one.
        Text(CT_PHOTO_CRC) = platform::Utf8ToUtf16(PlainText(data, "CRC"));
        Text(CT_PHOTO_LENGTH) = platform::Utf8ToUtf16(PlainText(data, "LENGTH"));
        break;
      }
      case 101:
        Text(CT_DATE) = Decoded(ObjectMember(item, "value"), "START_DATE");
        break;
      case 2:
        Join(CT_IM, item);
        break;
      default:
        break;  // not ours
    }
  }

  // Meant to run once, after every item of the entry.
  void Finish() {
    // The six list texts run contiguously from CT_MORE_EMAILS to CT_IM, which is also how m_lists
    // is indexed. An empty list leaves its text empty rather than "[]".
    for (DWORD list = CT_MORE_EMAILS; list <= CT_IM; ++list) {
      const Json::Value& items = m_lists[list - CT_MORE_EMAILS];
      if (items.empty()) continue;
      Json::StyledWriter writer;
      Text(list) = platform::Utf8ToUtf16(writer.write(items));
    }
    // For example, a deleted name followed by a new one gives removed 1 and placed 1, so Update.
    // Only deletions give Delete. No deletions, even with no items at all, give Add.
    if (m_removed == 0) {
      m_change->kind = ContactReplyKind::Add;
    } else if (m_placed == 0) {
      m_change->kind = ContactReplyKind::Delete;
      m_change->nameRemoved = m_removedNames > 0;
    } else {
      m_change->kind = ContactReplyKind::Update;
    }
  }

 private:
  std::u16string& Text(DWORD text) { return m_change->texts[text]; }

  // The item as the further-items lists keep it: its mimetype, del and value, still base64.
  void Join(DWORD list, const Json::Value& item) {
    // Only mimetype, del and value are kept; any other member of the item is dropped.
    Json::Value kept(Json::objectValue);
    for (const char* name : {"mimetype", "del", "value"}) {
      if (const Json::Value* value = Member(item, name)) kept[name] = *value;
    }
    // Every value member must be a string, so a stored list holds only base64 texts.
    if (const Json::Value* value = Member(item, "value")) {
      for (const std::string& name : value->getMemberNames()) {
        if (!(*value)[name].isString()) throw BadReply{};
      }
    }
    m_lists[list - CT_MORE_EMAILS].append(std::move(kept));
  }

  // E-mail and web address: the first fills the column, later ones join the list.
  void Single(const Json::Value& item, bool del, const char* member, DWORD text, DWORD list) {
    const std::u16string value = Decoded(ObjectMember(item, "value"), member);
    // A deleted value overwrites the column even when empty. A non-empty new value that finds the
    // column taken goes to the list without counting as placed, and an empty new value is ignored.
    if (del) {
      ++m_removed;
      Text(text) = value;
    } else if (!value.empty()) {
      if (Text(text).empty()) {
        Text(text) = value;
        ++m_placed;
      } else {
        Join(list, item);
      }
    }
  }

  void Name(const Json::Value& item, bool del) {
    const std::u16string given = Decoded(ObjectMember(item, "value"), "GIVEN_NAME");
    // Old and new names both land in CT_GIVEN_NAME, so the last item wins; m_removedNames feeds
    // nameRemoved in Finish.
    if (del) {
      ++m_removed;
      ++m_removedNames;
      Text(CT_GIVEN_NAME) = given;
    } else if (!given.empty()) {
      Text(CT_GIVEN_NAME) = given;
      ++m_placed;
    }
  }

  void Nickname(const Json::Value& item, bool del) {
    const std::u16string name = Decoded(ObjectMember(item, "value"), "NAME");
    if (del) {
      ++m_removed;
      Text(CT_NICKNAME) = name;
    } else if (!name.empty()) {
      Text(CT_NICKNAME) = name;
      ++m_placed;
    }
  }

  void Organisation(const Json::Value& item, bool del) {
    const Json::Value& value = ObjectMember(item, "value");
    const std::pair<const char*, DWORD> members[] = {
        {"COMPANY", CT_ORG}, {"TITLE", CT_TITLE}, {"LABEL", CT_LABEL}, {"DEPARTMENT", CT_DEPARTMENT}};
    std::u16string texts[4];
    for (size_t i = 0; i < 4; ++i) texts[i] = Decoded(value, members[i].first);
    // The organisation counts as taken when any of the four columns already holds text.
    const bool taken =
        !Text(CT_ORG).empty() || !Text(CT_TITLE).empty() || !Text(CT_LABEL).empty() || !Text(CT_DEPARTMENT).empty();
    if (del) {
      ++m_removed;
    } else if (m_removed > 0 || !taken) {
      ++m_placed;
    } else {
      Join(CT_MORE_ORGS, item);
      return;
    }
    // All four columns are written together, blank members included, so parts of two organisations
    // never mix.
    for (size_t i = 0; i < 4; ++i) Text(members[i].second) = texts[i];
  }

  void Address(const Json::Value& item, bool del) {
    const Json::Value& value = ObjectMember(item, "value");
    const std::pair<const char*, DWORD> members[] = {{"POSTCODE", CT_POSTCODE},
                                                     {"REGION", CT_REGION},
                                                     {"STREET", CT_STREET},
                                                     {"CITY", CT_CITY},
                                                     {"POBOX", CT_POBOX}};
    std::u16string texts[5];
    bool taken = false;
    for (size_t i = 0; i < 5; ++i) {
      texts[i] = Decoded(value, members[i].first);
      taken = taken || !Text(members[i].second).empty();
    }
    if (del) {
      ++m_removed;
    } else if (!taken) {
      ++m_placed;
    } else {
      Join(CT_MORE_ADDRESSES, item);
      return;
    }
    // As with organisations, the five columns are written as one unit; a deleted address always
    // takes them.
    for (size_t i = 0; i < 5; ++i) Text(members[i].second) = texts[i];
  }

  void Number(const Json::Value& item, bool del) {
    const Json::Value& value = ObjectMember(item, "value");
    const std::u16string number = Decoded(value, "NUMBER");
    // TYPE chooses the column: 1 home, 0 or 2 mobile, 3 work, 4 or 5 fax. Any other type leaves
    // target at CT_TEXT_COUNT, meaning no column.
    const int type = NumberType(Decoded(value, "TYPE"));
    DWORD target = CT_TEXT_COUNT;
    bool candidate = false;
    switch (type) {
      case 1:
        target = CT_HOME, candidate = !number.empty();
        break;
      case 0:
      case 2:
        // A mobile number spelled "null" is never put in the column.
        target = CT_MOBILE, candidate = !number.empty() && number != u"null";
        break;
      case 3:
        target = CT_WORK, candidate = !number.empty();
        break;
      case 4:
      case 5:
        target = CT_FAX, candidate = !number.empty();
        break;
      default:
        break;
    }
    // A new number counts as placed also when it joins the further numbers, so a removed
    // number followed by its replacement is an update.
    if (del) ++m_removed;
    // For example, a second mobile number or a type 7 number joins the further numbers, whether it
    // is deleted or new.
    if (target == CT_TEXT_COUNT || !Text(target).empty()) {
      Join(CT_MORE_NUMBERS, item);
      if (!del) ++m_placed;
      return;
    }
    // An empty number, or "null" for mobile, leaves the free column empty; a deleted one has still
    // been counted as removed.
    if (!candidate) return;
    Text(target) = number;
    if (!del) ++m_placed;
  }

  CONTACT_REPLY_CHANGE* m_change;
  // One JSON array per list text; Join appends to it and Finish writes it out.
  Json::Value m_lists[CT_IM - CT_MORE_EMAILS + 1];
  // These count over all items of the entry. m_removed counts deletions, m_placed counts new
  // values that took a place, and m_removedNames counts deleted names.
  DWORD m_removed = 0, m_placed = 0, m_removedNames = 0;
};

// Throws BadReply on any shape or type fault; entries already appended stay in reply until
// ParseContactReply clears it.
void ReadReply(const Json::Value& root, CONTACT_REPLY* reply) {
  if (!root.isArray()) throw BadReply{};
  // Element 1 missing reads as empty: version 0 and no contacts.
  const Json::Value& data = root.size() > 1 ? root[1] : Json::Value::nullSingleton();
  if (!data.isNull() && !data.isObject()) throw BadReply{};
  if (data.isNull()) return;
  if (const Json::Value* version = Member(data, "version")) {
    // The version must be a non-negative integer; a missing one leaves 0.
    if (!version->isUInt()) throw BadReply{};
    reply->version = version->asUInt();
  }
  const Json::Value* params = Member(data, "params");
  if (!params) return;
  // Both caps are checked before any entry is read.
  if (!params->isArray() || params->size() > kSyncReplyMaxItems) throw BadReply{};
  // Counts every entry, including those skipped below.
  reply->entries = params->size();
  for (const Json::Value& entry : *params) {
    if (!entry.isObject()) throw BadReply{};
    CONTACT_REPLY_CHANGE change;
    change.displayName = Decoded(entry, "displayname");
    // An entry with an empty or missing display name is skipped, and its items are neither read
    // nor checked.
    if (change.displayName.empty()) continue;
    const Json::Value* items = Member(entry, "params");
    // A missing items array reads as no items, which Finish reports as an addition.
    if (items && (!items->isArray() || items->size() > kContactReplyMaxItems)) throw BadReply{};
    CEntryReader reader(&change);
    if (items) {
      for (const Json::Value& item : *items) reader.Item(item);
    }
    reader.Finish();
    switch (change.kind) {
      case ContactReplyKind::Delete:
        reply->deletions.push_back(std::move(change));
        break;
      case ContactReplyKind::Add:
        reply->additions.push_back(std::move(change));
        break;
      case ContactReplyKind::Update:
        reply->updates.push_back(std::move(change));
        break;
    }
  }
}

}  // namespace

HRESULT ParseContactReply(const void* bytes, size_t size, CONTACT_REPLY* reply) {
  if (!reply) return E_INVALIDARG;
  *reply = CONTACT_REPLY{};
  try {
    Json::Value root;
    // Text that is not JSON returns E_FAIL here, without throwing.
    if (!ReadSyncJson(bytes, size, &root)) return E_FAIL;
    ReadReply(root, reply);
    return S_OK;
  } catch (const BadReply&) {
  } catch (const std::bad_alloc&) {
    *reply = CONTACT_REPLY{};
    // Memory exhaustion anywhere in the parse is told apart from a malformed reply.
    return E_OUTOFMEMORY;
  } catch (const std::exception&) {
  }
  *reply = CONTACT_REPLY{};
  // BadReply and any other std::exception end here with an emptied reply.
  return E_FAIL;
}
