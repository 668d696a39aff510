// The factory table: the creators of every command handler, in the order in which a
// session creates them, matches documents against them and gives them idle steps.
#pragma once

#include <vector>

#include "platform/base/unknown.h"
#include "service_provider/commands/service_command_handler.h"

// Makes a handler for the owner session with one reference, or null.
using PFN_CREATE_SERVICE_COMMAND_HANDLER = IServiceCommandHandler* (*)(IServicesProvider* owner);

inline constexpr DWORD kServiceCommandCreatorCount = 16;
// A null creator is skipped: its handler is not built yet.
extern const PFN_CREATE_SERVICE_COMMAND_HANDLER g_pfnServiceCommandCreators[kServiceCommandCreatorCount];

// Calls every creator in table order and appends the handlers made to `handlers`.
void CreateServiceCommandHandlers(IServicesProvider* owner,
                                  std::vector<platform::ComPtr<IServiceCommandHandler>>* handlers);

// The first handler, in list order, whose names hold `name` (A-Z case folded); null when
// none claims it (the document is then dropped).
IServiceCommandHandler* FindServiceCommandHandler(const std::vector<platform::ComPtr<IServiceCommandHandler>>& handlers,
                                                  const WCHAR* name);
