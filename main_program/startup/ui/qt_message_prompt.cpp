/*
 * Each message box goes to the kit's prompt with the stored parent and the freshly loaded
 * application title, and SetControlId puts ids into object names.
 */
#include "main_program/startup/ui/qt_message_prompt.h"

#include <QObject>

#include "main_program/startup/main_strings.h"

int QtMessagePrompt::MessageBox(const std::u16string& text, UINT type) {
  return m_prompt.MessageBox(m_parent, text, LoadMainString(IDS_APP_TITLE), type);
}

void SetControlId(QObject* control, int id) { control->setObjectName(QStringLiteral("ctl_%1").arg(id)); }
