// A stand-in main frame until the side-bar frame and its view arrive: an empty window
// captioned with the program's title.
#include <QMainWindow>

#include "transfer_program/app/frame_factory.h"
#include "transfer_program/shell/parcelwing_strings.h"

std::unique_ptr<QWidget> CreateParcelwingFrame(ParcelwingFrameContext&) {
  auto frame = std::make_unique<QMainWindow>();
  frame->setWindowTitle(QString::fromStdU16String(LoadParcelwingString(IDS_PW_APP_TITLE)));
  return frame;
}
