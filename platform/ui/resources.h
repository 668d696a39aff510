// Kit resources: menus as data and 16 x 16 image strips with a mask colour.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/types.h"

class QMenu;
class QWidget;

namespace platform::ui {

class CommandUpdater;

// One menu entry: a command (id and text, "&" marks the mnemonic, text after '\t' the
// shortcut shown), a popup (text and items) or a separator (id 0, no text, no items).
struct MenuItem {
  UINT id = 0;
  std::u16string text;
  std::vector<MenuItem> items;
};

// Builds a menu; commands are bound to `updater` (objects named "cmd_<id>") when given.
std::unique_ptr<QMenu> BuildMenu(const std::vector<MenuItem>& items, QWidget* parent, CommandUpdater* updater);

// Cuts a strip into images of `cell` size, left to right; pixels of the mask colour become
// transparent. A strip narrower than one cell gives none.
std::vector<QIcon> ImageStrip(const QImage& strip, QColor mask, QSize cell = QSize(16, 16));
// The same from an image file (PNG or BMP); empty when it cannot be read.
std::vector<QIcon> LoadImageStrip(const QString& path, QColor mask, QSize cell = QSize(16, 16));

}  // namespace platform::ui
