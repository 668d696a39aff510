/*
 * Two thin wrappers send the file picker and the refusal box through the given prompt object, with
 * empty strings for the other text arguments.
 */
#include "transfer_program/chat/ui/offer_prompts.h"

#include "platform/ui/prompt.h"

std::optional<std::vector<std::u16string>> PickFilesToSend(platform::ui::IPrompt& prompt, QWidget* parent) {
  return prompt.OpenFiles(parent, u"", u"");
}

void ShowFileRefused(platform::ui::IPrompt& prompt, QWidget* parent, const std::u16string& text) {
  prompt.MessageBox(parent, text, u"", platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}
