/*
 * Resolves a command id along the route view, frame, application. Query takes the state from the
 * first map with an update handler for the id; otherwise the command is enabled if any map handles
 * it. Execute runs only what Query enables, in the first map with a handler.
 */
#include "platform/ui/command_registry.h"

namespace platform::ui {

const CommandMap::Handler* CommandMap::FindHandler(UINT id) const {
  auto it = m_handlers.find(id);
  return it == m_handlers.end() ? nullptr : &it->second;
}

const CommandMap::UpdateHandler* CommandMap::FindUpdate(UINT id) const {
  auto it = m_updates.find(id);
  return it == m_updates.end() ? nullptr : &it->second;
}

CommandState CommandRegistry::Query(UINT id) const {
  for (const CommandMap* map : {m_view, m_frame, m_application}) {
    if (!map) continue;
    if (const CommandMap::UpdateHandler* update = map->FindUpdate(id)) {
      // CommandUpdate starts enabled, so an update handler that never calls Enable(false) leaves
      // the command enabled.
      CommandUpdate ui(id);
      (*update)(ui);
      return ui.State();
    }
  }
  CommandState state;
  for (const CommandMap* map : {m_view, m_frame, m_application})
    if (map && map->FindHandler(id)) state.enabled = true;
  return state;
}

bool CommandRegistry::Execute(UINT id) const {
  // A command whose update handler disables it does not run, even when a handler exists.
  if (!Query(id).enabled) return false;
  for (const CommandMap* map : {m_view, m_frame, m_application}) {
    if (!map) continue;
    if (const CommandMap::Handler* handler = map->FindHandler(id)) {
      CommandMap::Handler run = *handler;  // the handler may change the maps
      run(id);
      return true;
    }
  }
  return false;
}

}  // namespace platform::ui
