// The terminal information of one device: six fixed rows, label and text, in this order.
#pragma once

#include <array>
#include <string>

#include "transfer_program/shell/discovered_device.h"

struct DeviceInfoRow {
  std::u16string label;
  std::u16string text;
};

inline std::array<DeviceInfoRow, 6> DeviceInfoRows(const discover_devices_tag& device) {
  return {{{u"\u5bf9\u65b9\u540d", device.name},  // 对方名
           {u"IP\u5730\u5740", device.address},   // IP地址
           {u"\u7aef\u53e3", device.port},        // 端口
           {u"\u7c7b\u578b", device.type},        // 类型
           {u"\u72b6\u6001", device.state},       // 状态
           {u"ID", device.deviceId}}};
}

// Column widths of the list: a third of its width, and twice that.
inline std::array<int, 2> DeviceInfoColumnWidths(int width) { return {width / 3, 2 * (width / 3)}; }
