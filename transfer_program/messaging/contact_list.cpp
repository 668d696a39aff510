/*
 * Lookups and removals on the contact list's vectors, plus the cleaning of names that come from
 * the server. Lookups scan in order and return pointers into the vectors, which a later add or
 * removal can invalidate.
 */
#include "transfer_program/messaging/contact_list.h"

#include <utility>

#include "common/text/base64.h"
#include "platform/base/convert.h"
#include "transfer_program/shell/text_conversion.h"

ContactMember* ContactGroup::FindMember(std::string_view friendId) {
  for (ContactMember& member : members) {
    if (member.friendid == friendId) return &member;
  }
  return nullptr;
}

void ContactGroup::RemoveMemberAt(size_t index) {
  if (index >= members.size()) return;
  // Swap with the last element and pop: members [A, B, C] with index 0 become [C, B], so order is
  // not kept; an index past the end does nothing.
  if (index + 1 != members.size()) members[index] = std::move(members.back());
  members.pop_back();
}

ContactGroup* ContactList::FindGroup(std::string_view groupId, size_t limit) {
  for (size_t i = 0; i < groups.size() && i < limit; ++i) {
    if (groups[i].groupid == groupId) return &groups[i];
  }
  return nullptr;
}

void ContactList::RemoveGroupAt(size_t index) {
  if (index >= groups.size()) return;
  if (index + 1 != groups.size()) groups[index] = std::move(groups.back());
  groups.pop_back();
}

std::string CleanName(std::string_view bytes) {
  // Only the bytes before the first NUL count; the round trip through UTF-16 then yields the
  // converter's UTF-8.
  bytes = bytes.substr(0, bytes.find('\0'));
  return platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes));
}

std::string DecodeName(std::string_view base64) { return CleanName(Base64Decode(base64)); }

std::u16string Label(std::string_view utf8) { return Utf8ToWide(utf8.data(), utf8.size()); }
