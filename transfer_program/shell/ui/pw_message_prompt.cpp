/*
 * Message boxes captioned with the program's title, and the "ctl_<id>" naming used to find
 * controls.
 */
#include "transfer_program/shell/ui/pw_message_prompt.h"

#include <QObject>
#include <QString>

#include "transfer_program/shell/parcelwing_strings.h"

void PwMessagePrompt::ShowMessage(const std::u16string& text, UINT icon) {
  // Always offers an OK button, together with the caller's icon.
  m_prompt.MessageBox(m_parent, text, LoadParcelwingString(IDS_PW_APP_TITLE), platform::ui::MB_OK | icon);
}

void SetPwControlId(QObject* control, int id) { control->setObjectName(QStringLiteral("ctl_%1").arg(id)); }
