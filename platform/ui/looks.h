// Looks of the desktop programs: the Fusion style with one palette per look id (205-219).
// Only the colours (and the icons' line colour) differ; the layout and the behaviour of
// every widget stay the same.
#pragma once

#include <QPalette>

#include "platform/base/types.h"

namespace platform::ui {

inline constexpr UINT kFirstLook = 205;
inline constexpr UINT kLastLook = 219;
inline constexpr UINT kDefaultLook = 215;

// The palette of a look; an id outside 205-219 gives the default look's.
QPalette LookPalette(UINT look);
// Every text of a look reads at 4.5:1 or better on the pane, list or selection behind it, a
// disabled control's at 3:1 or better (contrast ratios as the web's accessibility guidelines
// define them).
inline constexpr double kTextContrast = 4.5;
inline constexpr double kDisabledTextContrast = 3.0;
// What marks the control that has the keyboard focus stands at 3:1 or better against what is
// around it.
inline constexpr double kFocusContrast = 3.0;

// The contrast ratio of two colours: from 1 (alike) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `wanted` (a marking colour, such as the red of holidays), moved towards the palette's text
// colour as far as it must to read at `ratio` on the palette's panes and lists (Window,
// AlternateBase, Base).
QColor ReadableColour(const QColor& wanted, const QPalette& palette, double ratio = kTextContrast);
// The colour that marks the control with the keyboard focus: the selection's, moved towards the
// text colour as far as it must to stand at kFocusContrast on the panes, the buttons and the
// lists.
QColor FocusColour(const QPalette& palette);

// A disabled control's text on `pane`: the pane's colour mixed into `text` as far as it still
// reads at kDisabledTextContrast on the pane and a shade either way of it (a button's face).
QColor GreyedTextColour(const QColor& text, const QColor& pane);

// Sets a text colour for enabled controls only (the active and inactive groups), so that a
// disabled one keeps the palette's greyed colour.
void SetEnabledColour(QPalette& palette, QPalette::ColorRole role, const QColor& colour);
// Sets the programs' style (Fusion with the marks of look_style.h) and the look's palette on
// the application; a dark look also takes the dark twin of the kit's icon theme.
void ApplyLook(UINT look);
// The look ApplyLook set last in this process; 0 before the first.
UINT AppliedLook();

}  // namespace platform::ui
