/*
 * Qt versions of the clipboard and busy-cursor seams: text converts between std::u16string and
 * QString, and the cursor goes through the application's override cursor stack.
 */
#include "platform/ui/clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QMimeData>

namespace platform::ui {

bool QtClipboard::SetText(const std::u16string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  // False when Qt gives no clipboard; nothing is written.
  if (!clipboard) return false;
  clipboard->setText(QString::fromStdU16String(text));
  return true;
}

std::optional<std::u16string> QtClipboard::GetText() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdU16String();
}

// Each Begin pushes onto Qt's override stack, so nested Begins need as many Ends.
void QtBusyCursor::Begin() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }

void QtBusyCursor::End() { QApplication::restoreOverrideCursor(); }

}  // namespace platform::ui
