// The clipboard's Unicode text, and the wait cursor; seams so tests need no display.
#pragma once

#include <optional>
#include <string>

namespace platform::ui {

class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual bool SetText(const std::u16string& text) = 0;
  // Nothing when the clipboard holds no text.
  virtual std::optional<std::u16string> GetText() = 0;
};

class QtClipboard final : public IClipboard {
 public:
  bool SetText(const std::u16string& text) override;
  std::optional<std::u16string> GetText() override;
};

class IBusyCursor {
 public:
  virtual ~IBusyCursor() = default;
  virtual void Begin() = 0;  // nests
  virtual void End() = 0;
};

// The application's override cursor.
class QtBusyCursor final : public IBusyCursor {
 public:
  void Begin() override;
  void End() override;
};

// The wait cursor for the life of the scope.
class BusyCursorScope {
 public:
  explicit BusyCursorScope(IBusyCursor& cursor) : m_cursor(cursor) { m_cursor.Begin(); }
  ~BusyCursorScope() { m_cursor.End(); }
  BusyCursorScope(const BusyCursorScope&) = delete;
  BusyCursorScope& operator=(const BusyCursorScope&) = delete;

 private:
  IBusyCursor& m_cursor;
};

}  // namespace platform::ui
