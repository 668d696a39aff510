// What the history tests share: a data.db in a temporary root filled with message rows, a
// pane host that records requests and keeps its timers for the test to fire, and a sender
// that records every frame text.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/text/base64.h"
#include "tests/support/temp_root.h"
#include "transfer_program/chat/history_model.h"
#include "transfer_program/chat/roaming_history.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"

namespace testing_support {

inline std::string B64(const std::string& text) { return Base64Encode(text.data(), text.size()); }
// A content array of one text item.
inline std::string TextContent(const std::string& text) {
  return "[{\"type\":\"1\",\"value\":\"" + B64(text) + "\"}]";
}
// smt of message n: milliseconds, later for a larger n.
inline std::string SmtOf(int n) { return std::to_string(1700000000000LL + int64_t(n) * 60000); }

class HistoryDb {
 public:
  HistoryDb() : m_path(m_root / "data.db") {}

  void CreateTable(const std::string& table) {
    DbUnit unit(m_db, m_path);
    ASSERT_TRUE(unit.IsOpen());
    unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  "));
  }
  void Insert(const std::string& table, const std::string& smt, const std::string& content, const std::string& iswho,
              const std::string& id) {
    DbUnit unit(m_db, m_path);
    ASSERT_TRUE(unit.IsOpen());
    bool exists = false;
    unit->TableExists(table, &exists);
    if (!exists) unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  "));
    unit->InsertOrReplace(table, {"42", "7", smt, smt.substr(0, 10), id, content, "true", iswho});
  }
  // Messages 1..count, "m<n>", received when n is odd.
  void Fill(const std::string& table, int count) {
    for (int n = 1; n <= count; ++n) {
      std::string text = "m";
      text += std::to_string(n);
      Insert(table, SmtOf(n), TextContent(text), n % 2 ? "false" : "true", std::to_string(n));
    }
  }
  bool TableExists(const std::string& table) {
    DbUnit unit(m_db, m_path);
    bool exists = false;
    unit->TableExists(table, &exists);
    return exists;
  }

  TempRoot m_root;
  CMessageDatabase m_db;
  std::string m_path;
};

class RecordingPaneHost : public IHistoryPaneHost {
 public:
  void PostPageRequest(int32_t pageSize, int32_t offset) override { requests.emplace_back(pageSize, offset); }
  void StartTimer(uint32_t ms, std::function<void()> step) override { timers.emplace_back(ms, std::move(step)); }
  void ScrollToBottom() override { ++scrolls; }
  // Fires the oldest timer.
  void Fire() {
    ASSERT_FALSE(timers.empty());
    auto step = std::move(timers.front().second);
    timers.erase(timers.begin());
    step();
  }

  std::vector<std::pair<int32_t, int32_t>> requests;
  std::vector<std::pair<uint32_t, std::function<void()>>> timers;
  int scrolls = 0;
};

class RecordingSender : public IJsonSender {
 public:
  int SendJson(const std::string& text) override {
    if (onSend) onSend();
    texts.push_back(text);
    return result;
  }
  std::vector<std::string> texts;
  std::function<void()> onSend;
  int result = 0;
};

}  // namespace testing_support
