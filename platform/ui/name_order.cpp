#include "platform/ui/name_order.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <memory>
#include <span>

#include "platform/ui/application.h"

namespace platform::ui {

namespace {

// Surnames read otherwise than their characters' most common reading, each with characters of
// the same reading that the collation reads so. Compound surnames come first: 单于 is chán yú,
// 单 alone shàn.
struct SurnameReading {
  std::u16string_view surname;
  std::u16string_view standIn;
};
constexpr SurnameReading kSurnameReadings[] = {
    {u"尉迟", u"玉迟"},  // yù chí
    {u"万俟", u"莫其"},  // mò qí
    {u"长孙", u"掌孙"},  // zhǎng sūn
    {u"单于", u"蝉于"},  // chán yú
    {u"澹台", u"谈台"},  // tán tái
    {u"令狐", u"零狐"},  // líng hú
    {u"曾", u"增"},      // zēng
    {u"单", u"善"},      // shàn
    {u"解", u"谢"},      // xiè
    {u"区", u"欧"},      // ōu
    {u"仇", u"求"},      // qiú
    {u"朴", u"瓢"},      // piáo
    {u"查", u"渣"},      // zhā
    {u"盖", u"舸"},      // gě
    {u"乐", u"月"},      // yuè
    {u"覃", u"琴"},      // qín
    {u"翟", u"宅"},      // zhái
    {u"缪", u"妙"},      // miào
    {u"秘", u"必"},      // bì
    {u"种", u"虫"},      // chóng
    {u"重", u"虫"},      // chóng
    {u"句", u"勾"},      // gōu
    {u"过", u"锅"},      // guō
    {u"华", u"化"},      // huà
    {u"隗", u"伟"},      // wěi
    {u"能", u"耐"},      // nài
    {u"召", u"绍"},      // shào
    {u"折", u"舌"},      // shé
    {u"繁", u"婆"},      // pó
    {u"员", u"运"},      // yùn
    {u"任", u"人"},      // rén
    {u"燕", u"烟"},      // yān
    {u"薄", u"博"},      // bó
    {u"都", u"督"},      // dū
    {u"黑", u"贺"},      // hè
    {u"曲", u"屈"},      // qū
    {u"纪", u"己"},      // jǐ
    {u"藏", u"葬"},      // zàng
    {u"乜", u"聂"},      // niè
    {u"朝", u"潮"},      // cháo
    {u"蔚", u"玉"},      // yù
};

// Beginnings of names the collation reads otherwise than a reader does where they are no
// surname (the collation files 长 under zhǎng): 长城, 长江 and 长途 are cháng, 厦门 xià mén,
// 重庆 chóng qìng. Each with characters of the reading.
constexpr SurnameReading kOrdinaryReadings[] = {
    {u"重庆", u"虫庆"},  // chóng qìng
    {u"厦门", u"夏门"},  // xià mén
    {u"长", u"常"},      // cháng
};

// A surname part longer than the longest surname reads as that one: the keys made are the same.
constexpr size_t LongestSurname() {
  size_t longest = 0;
  for (const SurnameReading& reading : kSurnameReadings) longest = std::max(longest, reading.surname.size());
  return longest;
}
constexpr size_t kLongestSurname = LongestSurname();

// ICU's Chinese collation marks where each letter's readings begin with U+FDD0 and the letter
// (its alphabetic index); no reading begins with i, u or v.
constexpr std::array<char16_t, 23> kIndexLetters = {u'A', u'B', u'C', u'D', u'E', u'F', u'G', u'H',
                                                    u'J', u'K', u'L', u'M', u'N', u'O', u'P', u'Q',
                                                    u'R', u'S', u'T', u'W', u'X', u'Y', u'Z'};

bool IsHan(char16_t c) {
  return (c >= 0x3400 && c <= 0x4dbf) || (c >= 0x4e00 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff);
}

QStringView View(std::u16string_view text) { return QStringView(text.data(), qsizetype(text.size())); }

}  // namespace

NameOrder::NameOrder() : m_collator(ProgramLocale()) { m_collator.setCaseSensitivity(Qt::CaseInsensitive); }

char16_t NameOrder::LetterOf(char16_t c) {
  if (!IsHan(c)) return 0;
  const auto found = m_letters.find(c);
  if (found != m_letters.end()) return found->second;
  const char16_t text[] = {c};
  const auto before = [&](char16_t letter) {
    const char16_t boundary[] = {0xfdd0, letter};
    return m_collator.compare(QStringView(boundary, 2), QStringView(text, 1)) <= 0;
  };
  // The last letter whose boundary lies at or before the character.
  size_t low = 0, high = kIndexLetters.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (before(kIndexLetters[middle])) low = middle + 1;
    else high = middle;
  }
  const char16_t letter = low == 0 ? char16_t(0) : char16_t(kIndexLetters[low - 1] - u'A' + u'a');
  m_letters.emplace(c, letter);
  return letter;
}

std::u16string NameOrder::Key(const SortName& sorted) {
  std::u16string_view name = sorted.text;
  std::u16string read;
  read.reserve(name.size());
  const std::u16string_view surnamePart = name.substr(0, sorted.surname);
  // A surname reading within the surname part, else the ordinary reading of the name's start.
  const auto readStart = [&](std::span<const SurnameReading> readings, std::u16string_view part) {
    for (const SurnameReading& reading : readings) {
      if (part.substr(0, reading.surname.size()) != reading.surname) continue;
      read.append(reading.standIn);
      name.remove_prefix(reading.surname.size());
      return true;
    }
    return false;
  };
  if (!readStart(kSurnameReadings, surnamePart)) readStart(kOrdinaryReadings, name);
  read.append(name);
  std::u16string key;
  key.reserve(read.size() * 2);
  for (char16_t c : read) {
    if (const char16_t letter = LetterOf(c)) key.push_back(letter);
    key.push_back(c);
  }
  return key;
}

int NameOrder::Compare(const SortName& a, const SortName& b) { return CompareKeys(Key(a), Key(b)); }

int NameOrder::CompareKeys(std::u16string_view a, std::u16string_view b) const {
  return m_collator.compare(View(a), View(b));
}

std::function<int(const SortName&, const SortName&)> ProgramNameCollation() {
  struct State {
    NameOrder order;
    // By the name's text after the length of its surname part, up to the longest surname's.
    std::unordered_map<std::u16string, std::u16string> keys;
    const std::u16string& KeyOf(const SortName& name) {
      std::u16string tagged(1, char16_t(std::min(name.surname, kLongestSurname)));
      tagged.append(name.text);
      auto found = keys.find(tagged);
      if (found == keys.end()) found = keys.emplace(std::move(tagged), order.Key(name)).first;
      return found->second;
    }
  };
  auto state = std::make_shared<State>();
  return [state](const SortName& a, const SortName& b) {
    const std::u16string& x = state->KeyOf(a);
    const std::u16string& y = state->KeyOf(b);
    return state->order.CompareKeys(x, y);
  };
}

}  // namespace platform::ui
