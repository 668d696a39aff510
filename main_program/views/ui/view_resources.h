// The data views' image strips and context menus.
#pragma once

#include <QIcon>
#include <vector>

#include "platform/ui/resources.h"

// Strip 380 (magenta mask): 1 sent, 2 received. Strip 460 (white mask): 1 placed,
// 2 received, 3 missed.
std::vector<QIcon> SmsViewImages();
std::vector<QIcon> CallLogViewImages();
// Strip 361 (magenta mask): 0 a contact.
std::vector<QIcon> ContactViewImages();
// The program's own pictures of those strips, which stand where the icon theme has none;
// drawn once, they read in the default look and the dark one.
std::vector<QIcon> PaintedSmsImages();
std::vector<QIcon> PaintedCallLogImages();
std::vector<QIcon> PaintedContactImages();
// A context menu of the views by its id; the edit menu for an unknown id.
std::vector<platform::ui::MenuItem> ViewContextMenu(UINT id);
