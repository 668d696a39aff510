#include "platform/reg/hive_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"

namespace {

using platform::hive::ParseCounts;
using platform::hive::RegNode;
using platform::hive::RegValue;

std::u16string Numbered(const char* prefix, size_t n) { return platform::Utf8ToUtf16(prefix + std::to_string(n)); }

// A hive whose root holds `values` values and `keys` empty sub-keys, all named apart.
RegNode FlatHive(size_t values, size_t keys) {
  RegNode root;
  for (size_t i = 0; i < values; ++i) root.values.push_back(RegValue{Numbered("v", i), 4, std::string(4, 'x')});
  for (size_t i = 0; i < keys; ++i) {
    root.keys.push_back(std::make_unique<RegNode>());
    root.keys.back()->name = Numbered("k", i);
  }
  return root;
}

// A planted hive of many names made the duplicate check compare each name with every
// earlier one; names are now compared only when their hashes meet.
TEST(HiveFormatTest, NameComparisonsGrowWithTheNamesNotTheirSquare) {
  struct Case {
    size_t values;
    size_t keys;
    bool repeatFirstName;  // the last name is the first one in capitals: refused
  };
  const Case cases[] = {
      {1000, 0, false}, {10000, 0, false}, {100000, 0, false}, {0, 10000, false}, {100000, 0, true}, {0, 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.values << " values, " << c.keys << " keys, repeat " << c.repeatFirstName);
    RegNode hive = FlatHive(c.values, c.keys);
    if (c.repeatFirstName && c.values) hive.values.back().name = u"V0";
    if (c.repeatFirstName && c.keys) hive.keys.back()->name = u"K0";
    const std::string bytes = platform::hive::EncodeHive(hive);

    RegNode parsed;
    ParseCounts counts;
    ASSERT_EQ(platform::hive::ParseHive(bytes, &parsed, &counts), !c.repeatFirstName);
    const size_t names = c.values + c.keys;
    EXPECT_LE(counts.nameComparisons, names);
    if (c.repeatFirstName) {
      EXPECT_GE(counts.nameComparisons, 1u);
    } else {
      EXPECT_EQ(parsed.values.size(), c.values);
      EXPECT_EQ(parsed.keys.size(), c.keys);
    }
  }
}

TEST(HiveFormatTest, NamesAreApartUnlessEqualFoldingOnlyAToZ) {
  struct Case {
    std::u16string first;
    std::u16string second;
    bool parses;
  };
  const Case cases[] = {
      {u"Login", u"LOGIN", false}, {u"login", u"login", false},
      {u"Login", u"Login2", true}, {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},  // only A-Z fold
      {u"", u"x", true},
  };
  for (const Case& c : cases) {
    for (bool keys : {false, true}) {
      SCOPED_TRACE(testing::Message() << platform::Utf16ToUtf8(c.first) << " / " << platform::Utf16ToUtf8(c.second)
                                      << (keys ? " keys" : " values"));
      if (keys && c.first.empty()) continue;  // a sub-key always has a name
      RegNode hive;
      for (const std::u16string& name : {c.first, c.second}) {
        if (keys) {
          hive.keys.push_back(std::make_unique<RegNode>());
          hive.keys.back()->name = name;
        } else {
          hive.values.push_back(RegValue{name, 1, ""});
        }
      }
      RegNode parsed;
      EXPECT_EQ(platform::hive::ParseHive(platform::hive::EncodeHive(hive), &parsed), c.parses);
    }
  }
}

// The counts of values and keys are bounded together by what the largest hive file can hold.
TEST(HiveFormatTest, MoreEntriesThanAHiveFileHoldsAreRefused) {
  const size_t keys = platform::hive::kMaxEntries / 2 + 1;
  RegNode hive = FlatHive(0, keys);
  for (auto& key : hive.keys) key->values.push_back(RegValue{u"", 4, ""});  // two entries a key
  RegNode parsed;
  EXPECT_FALSE(platform::hive::ParseHive(platform::hive::EncodeHive(hive), &parsed));

  hive.keys.resize(keys - 1);
  RegNode fits;
  EXPECT_TRUE(platform::hive::ParseHive(platform::hive::EncodeHive(hive), &fits));
}

}  // namespace
