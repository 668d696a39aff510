// The start-up and login message boxes through the kit's prompt, captioned with the
// application title.
#pragma once

#include "main_program/startup/startup_seams.h"
#include "platform/ui/prompt.h"

class QObject;
class QWidget;

class QtMessagePrompt final : public IMessagePrompt {
 public:
  QtMessagePrompt(platform::ui::IPrompt& prompt, QWidget* parent) : m_prompt(prompt), m_parent(parent) {}
  int MessageBox(const std::u16string& text, UINT type) override;

 private:
  platform::ui::IPrompt& m_prompt;
  QWidget* m_parent;
};

// Sets a control's id as the kit names it ("ctl_<id>").
void SetControlId(QObject* control, int id);
