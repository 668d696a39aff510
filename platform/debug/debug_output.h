// The debugger-output sink. Silent unless VANTYX_DEBUG_OUTPUT is set (lines then go to
// stderr as UTF-8); tests may install a sink of their own.
#pragma once

#include <functional>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

void OutputDebugString(std::u16string_view text);

using DebugSink = std::function<void(std::u16string_view)>;
// Installs a sink for this process (an empty function restores the default).
void SetDebugSink(DebugSink sink);

}  // namespace platform
