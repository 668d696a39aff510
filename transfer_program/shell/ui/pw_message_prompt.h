// The file transfer program's message boxes for its Qt-free login and registration code:
// the kit's prompt, captioned with the application title; and the kit's control names.
#pragma once

#include "account/server_message.h"
#include "platform/ui/prompt.h"

class QObject;
class QWidget;

class PwMessagePrompt final : public IAccountPrompt {
 public:
  PwMessagePrompt(platform::ui::IPrompt& prompt, QWidget* parent) : m_prompt(prompt), m_parent(parent) {}
  void ShowMessage(const std::u16string& text, UINT icon) override;

 private:
  platform::ui::IPrompt& m_prompt;
  QWidget* m_parent;
};

// Names a control as the kit finds it: "ctl_<id>".
void SetPwControlId(QObject* control, int id);
