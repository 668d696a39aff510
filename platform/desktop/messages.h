// Numeric window messages of the desktop programs, carried by the message bus.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

namespace platform::desktop {

// One message as the bus carries it; the typed helpers of each program pack into it.
struct PackedMessage {
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool operator==(const PackedMessage&) const = default;
};

// A message that carries one value in wParam and 0 in lParam.
template <UINT Id, class Value>
struct WParamMessage {
  static constexpr UINT kId = Id;
  Value value{};

  PackedMessage Pack() const { return {kId, WPARAM(value), 0}; }
  static WParamMessage Unpack(WPARAM wParam, LPARAM) { return {Value(wParam)}; }
};

constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Settings pages tell their sheet about a change.
constexpr UINT WM_PAGE_CHANGED = 0x0468;

// Main program: frame, panes and data views.
constexpr UINT WM_DATA_VIEW_REFRESH = 0x8001;
constexpr UINT WM_DATA_VIEW_SELECT_TAB = 0x800a;
constexpr UINT WM_DATA_VIEW_GET_TAB = 0x800b;
constexpr UINT WM_DATA_VIEW_IS_LIST_TAB = 0x800c;
constexpr UINT WM_DATA_VIEW_SORT_BY_FIELD = 0x800d;
constexpr UINT WM_DATA_VIEW_GET_SORT_COLUMN = 0x800e;
constexpr UINT WM_DATA_VIEW_SORTED = 0x800f;
constexpr UINT WM_DATA_VIEW_GET_TOTAL = 0x8010;
constexpr UINT WM_DATA_VIEW_GET_ROWS = 0x8011;
constexpr UINT WM_DATA_VIEW_FIND = 0x8014;
constexpr UINT WM_CONTACT_FIND_FIELDS = 0x801e;
constexpr UINT WM_DATA_VIEW_RELOAD = 0x8016;
constexpr UINT WM_DATA_VIEW_SORT_ITEMS = 0x8032;
constexpr UINT WM_HIDE_DETAIL_LIST_PANE = 0x803c;
constexpr UINT WM_SHOW_DETAIL_LIST_PANE = 0x803d;
constexpr UINT WM_CLEAR_DETAIL_LIST_PANE = 0x803e;
constexpr UINT WM_HIDE_DETAIL_PANE = 0x803f;
constexpr UINT WM_SHOW_DETAIL_PANE = 0x8040;

}  // namespace platform::desktop
