/*
 * Tests the event log helpers. ReportToEventLog takes a source, a type and any number of strings,
 * and ReadEventLog returns the entries written so far in order. Each test starts from an empty
 * log, with a TempRoot in its fixture. The first test checks that the helper writes the same entry
 * as RegisterEventSourceW, ReportEventW and DeregisterEventSource called by hand.
 */
#include "platform/debug/event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

using platform::EventLogEntry;
using platform::ReadEventLog;
using platform::ReportToEventLog;

class EventLogTest : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

// The helper writes the line a register / report / deregister of the same strings writes.
TEST_F(EventLogTest, ReportToEventLogWritesWhatTheThreeCallsWrite) {
  const WCHAR* strings[2] = {u"VantyxStorage", u"held\tfor a while\n"};
  platform::HEVENTSOURCE source = platform::RegisterEventSourceW(nullptr, u"VantyxStorage");
  ASSERT_NE(source, nullptr);
  // Arguments follow the Win32 order: category 0, event id 0, no user SID, 2 strings, no raw data;
  // 1 means success.
  ASSERT_EQ(platform::ReportEventW(source, platform::EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr), 1);
  platform::DeregisterEventSource(source);
  EXPECT_TRUE(ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {strings[0], strings[1]}));

  const std::vector<EventLogEntry> entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  for (const EventLogEntry& e : entries) {
    EXPECT_EQ(e.source, u"VantyxStorage");
    EXPECT_EQ(e.type, platform::EVENTLOG_WARNING_TYPE);
    // The tab and trailing newline of the second string read back as a space and nothing, so both
    // entries compare equal to the same cleaned text.
    EXPECT_EQ(e.strings, (std::vector<std::u16string>{u"VantyxStorage", u"held for a while"}));
  }
}

TEST_F(EventLogTest, ReportToEventLogTakesAnyNumberOfStrings) {
  EXPECT_TRUE(ReportToEventLog(u"ServiceControlManager", platform::EVENTLOG_ERROR_TYPE, {u"one string"}));
  // An empty list is accepted and gives an entry with no strings.
  EXPECT_TRUE(ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_INFORMATION_TYPE, {}));
  const std::vector<EventLogEntry> entries = ReadEventLog();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source, u"ServiceControlManager");
  EXPECT_EQ(entries[0].type, platform::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].strings, std::vector<std::u16string>{u"one string"});
  EXPECT_EQ(entries[1].source, u"VantyxStorage");
  EXPECT_EQ(entries[1].type, platform::EVENTLOG_INFORMATION_TYPE);
  EXPECT_TRUE(entries[1].strings.empty());
}

TEST_F(EventLogTest, ReportToEventLogWithoutASourceWritesNothing) {
  EXPECT_FALSE(ReportToEventLog(nullptr, platform::EVENTLOG_ERROR_TYPE, {u"text"}));
  // A null or empty source returns false and adds no entry.
  EXPECT_FALSE(ReportToEventLog(u"", platform::EVENTLOG_ERROR_TYPE, {u"text"}));
  EXPECT_TRUE(ReadEventLog().empty());
}

}  // namespace
