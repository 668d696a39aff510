// The messaging client's picture of the account: the local user, the friend groups and the
// friends in each group. Texts are fixed-width fields of NUL-terminated UTF-8; a field of
// width N holds at most N - 1 bytes.
//
//   local user: localid 20, localname 256, localmt 20, locallt 20, list-received flag
//   group (at most 30):  expanded, tree item, groupid 20, groupname 256, members
//   member (at most 450 per group): friendid 20, groupid 20, nickname 256, nickname
//     copy 256, online 6, mt 20, details-needed, unread, blink phase, opened, tree item
//
// Entries are kept in order; a lookup is a linear scan and the first match wins; removing
// an entry moves the last one into its place; adding one appends it. A group's member
// count is its vector's size.
//
// What does not fit: an identifier (friendid, groupid) that does not fit its field makes
// its element be skipped; names, marks and presence texts are cut at a UTF-8 boundary.
// Entries beyond the caps are dropped (and traced by whoever drops them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "transfer_program/shell/tree_control.h"

template <size_t N>
class FixedText {
 public:
  static constexpr size_t kWidth = N;

  std::string_view View() const { return std::string_view(m_bytes.data()); }
  std::string Str() const { return std::string(View()); }
  bool Empty() const { return m_bytes[0] == '\0'; }
  bool operator==(std::string_view text) const { return View() == text; }

  static bool Fits(std::string_view text) {
    return text.size() < N && text.find('\0') == std::string_view::npos;
  }
  // Stores a text that fits; false (the field unchanged) otherwise.
  bool Set(std::string_view text) {
    if (!Fits(text)) return false;
    Store(text);
    return true;
  }
  // Stores the text up to its first NUL, cut to the field at a UTF-8 character boundary.
  void SetCut(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.size() >= N) {
      size_t end = N - 1;
      while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
      text = text.substr(0, end);
    }
    Store(text);
  }
  void Clear() { m_bytes.fill('\0'); }

 private:
  void Store(std::string_view text) {
    m_bytes.fill('\0');
    text.copy(m_bytes.data(), text.size());
  }
  std::array<char, N> m_bytes{};
};

using IdText = FixedText<20>;
using NameText = FixedText<256>;
using MarkText = FixedText<20>;
using OnlineText = FixedText<6>;

struct ContactMember {
  IdText friendid;
  IdText groupid;
  NameText nickname;
  NameText nicknameCopy;
  OnlineText online;
  MarkText mt;
  BYTE detailsNeeded = 0;
  BYTE unread = 0;
  BYTE blinkPhase = 0;
  BYTE opened = 0;
  HTREEITEM treeItem = 0;

  // Both name fields at once, as everything that names a member does.
  void SetNickname(std::string_view utf8) {
    nickname.SetCut(utf8);
    nicknameCopy.SetCut(utf8);
  }
};

struct ContactGroup {
  BYTE expanded = 0;
  HTREEITEM treeItem = 0;
  IdText groupid;
  NameText groupname;
  std::vector<ContactMember> members;

  // The first member with that id; null when none.
  ContactMember* FindMember(std::string_view friendId);
  // Moves the last member into the place; the caller deals with the tree item first.
  void RemoveMemberAt(size_t index);
};

struct ContactList {
  static constexpr size_t kMaxGroups = 30;
  static constexpr size_t kMaxMembers = 450;

  IdText localid;
  NameText localname;
  std::vector<ContactGroup> groups;
  MarkText localmt;
  MarkText locallt;
  BYTE listReceived = 0;

  // The first group with that id among the first `limit` groups; null when none.
  ContactGroup* FindGroup(std::string_view groupId, size_t limit = SIZE_MAX);
  const ContactGroup* FindGroup(std::string_view groupId, size_t limit = SIZE_MAX) const {
    return const_cast<ContactList*>(this)->FindGroup(groupId, limit);
  }
  // Moves the last group into the place.
  void RemoveGroupAt(size_t index);
};

// Presence texts that mean online.
inline bool IsOnlineText(std::string_view online) { return online == "true" || online == "TRUE"; }

// A stored text as a tree label (the shell's Utf8ToWide: a leading U+FEFF dropped).
std::u16string Label(std::string_view utf8);

// A name as the list keeps it: up to the first NUL, invalid UTF-8 replaced by U+FFFD.
std::string CleanName(std::string_view bytes);
// Base64 text decoded into a clean name.
std::string DecodeName(std::string_view base64);
