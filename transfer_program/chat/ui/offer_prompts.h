// The file dialog and the refusal box of the file offer, through the kit's prompts.
#pragma once

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform::ui {
class IPrompt;
}

// The multi-select open dialog without a filter (every file shown); nothing when cancelled.
std::optional<std::vector<std::u16string>> PickFilesToSend(platform::ui::IPrompt& prompt, QWidget* parent);
// An error box with an OK button.
void ShowFileRefused(platform::ui::IPrompt& prompt, QWidget* parent, const std::u16string& text);
