// Names in the order a Chinese reader expects: by pinyin, names written in Latin letters among
// them by their letters; a person's surname by its reading as a surname (曾 zēng, not céng;
// 单 shàn, not dān), then the given name. Only a name known to be a person's takes a surname
// reading: 查号台 is a service, read chá, not zhā. A name's start that the collation reads
// otherwise than a reader does (长城 cháng, not zhǎng) takes the reader's reading where no
// surname reading applies.
//
// The pinyin order is the program locale's collation (ICU's Chinese order). That order puts
// every Han character after every Latin letter; here each Han character is filed under the
// letter its reading starts with (ICU's own index boundaries find it), so that 白 stands with
// the names in B. Within one letter, Han characters come before Latin ones.
#pragma once

#include <QCollator>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::ui {

// A name to order, and how many of its first characters may hold a surname: a family name's
// length, a whole name's where the name is known to be a person's; 0 for any other name (a
// service's, an organisation's), which is read as written.
struct SortName {
  std::u16string_view text;
  size_t surname = 0;
};

class NameOrder {
 public:
  NameOrder();

  // Negative, 0 or positive; letter case ignored. Names that are alike for the collation
  // (the same reading and strokes, or a surname and its stand-in) compare 0.
  int Compare(const SortName& a, const SortName& b);
  // What Compare orders by: a surname at the start that lies within the name's surname part
  // replaced by characters of its surname reading (else a start read otherwise by the
  // collation by characters of its ordinary reading), each Han character preceded by its
  // letter.
  std::u16string Key(const SortName& name);
  // Two keys Key made.
  int CompareKeys(std::u16string_view a, std::u16string_view b) const;
  // The letter a Han character's reading starts with (a-z; one the collation has no reading
  // of sorts last, under z); 0 for any other character.
  char16_t LetterOf(char16_t c);

 private:
  QCollator m_collator;
  std::unordered_map<char16_t, char16_t> m_letters;
};

// A comparison of names by a NameOrder of its own, which keeps each name's key once made: a
// sort takes one and uses it on one thread.
std::function<int(const SortName&, const SortName&)> ProgramNameCollation();

}  // namespace platform::ui
