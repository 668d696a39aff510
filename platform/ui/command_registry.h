// Numeric commands: handlers and update handlers, routed view -> frame -> application.
//
// A command runs in the first map of the route that handles it. Its state comes from the
// first map with an update handler for it; a map that only handles it enables it; a command
// nobody claims is disabled.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/base/types.h"

namespace platform::ui {

struct CommandState {
  bool enabled = false;
  int check = 0;  // 0 clear, 1 checked, 2 indeterminate
  bool radio = false;
  std::optional<std::u16string> text;  // set when the update handler changed the text
};

// What an update handler is given (one command).
class CommandUpdate {
 public:
  explicit CommandUpdate(UINT id) : m_id(id) { m_state.enabled = true; }
  UINT Id() const { return m_id; }
  void Enable(bool on = true) { m_state.enabled = on; }
  void SetCheck(int check = 1) { m_state.check = check; }
  void SetRadio(bool on = true) { m_state.radio = on; }
  void SetText(std::u16string text) { m_state.text = std::move(text); }
  const CommandState& State() const { return m_state; }

 private:
  UINT m_id;
  CommandState m_state;
};

// The commands one window (view, frame or application) handles.
class CommandMap {
 public:
  using Handler = std::function<void(UINT id)>;
  using UpdateHandler = std::function<void(CommandUpdate&)>;

  void On(UINT id, Handler handler) { m_handlers[id] = std::move(handler); }
  void OnUpdate(UINT id, UpdateHandler handler) { m_updates[id] = std::move(handler); }
  void Remove(UINT id) {
    m_handlers.erase(id);
    m_updates.erase(id);
  }

  const Handler* FindHandler(UINT id) const;
  const UpdateHandler* FindUpdate(UINT id) const;

 private:
  std::map<UINT, Handler> m_handlers;
  std::map<UINT, UpdateHandler> m_updates;
};

class CommandRegistry {
 public:
  // The route's three stops; null skips a stop. The maps must outlive their place here.
  void SetView(CommandMap* map) { m_view = map; }
  void SetFrame(CommandMap* map) { m_frame = map; }
  void SetApplication(CommandMap* map) { m_application = map; }

  CommandState Query(UINT id) const;
  // Runs the command when it is enabled; false when it is disabled or nobody handles it.
  bool Execute(UINT id) const;

 private:
  CommandMap* m_view = nullptr;
  CommandMap* m_frame = nullptr;
  CommandMap* m_application = nullptr;
};

}  // namespace platform::ui
