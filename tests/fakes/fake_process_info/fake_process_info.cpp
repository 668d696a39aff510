// A stand-in for the outside process-information library: the four exports with the
// record layouts the main program reads, and controls for the tests.
//   FakeServiceHelperSetCount(n)      the ids are 100, 101, ... (n of them)
//   FakeServiceHelperSetOverreport(1) the id calls claim one id more than the capacity
// Process record of id i: value i, texts "name<i>" and "path<i>"; id 100's first text fills
// all 256 units without a terminator. Action record of id i: values i, i+1, i+2, times
// 2013-06-09 08:05:03 and 2014-01-02 03:04:05, text "action<i>".
#include <atomic>
#include <cstdint>
#include <string>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Time {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

#pragma pack(push, 1)
struct ProcessInfo {
  uint32_t value;
  char16_t text1[256];
  char16_t text2[256];
};
struct ActionInfo {
  uint32_t value1, value2, value3;
  Time time1, time2;
  char16_t text[256];
};
#pragma pack(pop)
static_assert(sizeof(ProcessInfo) == 1028);
static_assert(sizeof(ActionInfo) == 556);

std::atomic<int32_t> g_count{0};
std::atomic<int32_t> g_overreport{0};

void Put(char16_t (&target)[256], const std::string& text) {
  size_t i = 0;
  for (; i < text.size() && i < 255; ++i) target[i] = char16_t(text[i]);
  target[i] = 0;
}

int32_t Ids(uint32_t* ids, int32_t capacity) {
  const int32_t count = g_count;
  if (!ids) return count;
  const int32_t written = count < capacity ? count : capacity;
  for (int32_t i = 0; i < written; ++i) ids[i] = uint32_t(100 + i);
  return g_overreport ? capacity + 1 : written;
}

bool Known(uint32_t id) { return id >= 100 && id < uint32_t(100 + g_count); }

}  // namespace

FAKE_EXPORT void FakeServiceHelperSetCount(int32_t count) { g_count = count; }
FAKE_EXPORT void FakeServiceHelperSetOverreport(int32_t on) { g_overreport = on; }

FAKE_EXPORT int32_t ServiceHelperGetProcessIDs(uint32_t* ids, int32_t capacity) { return Ids(ids, capacity); }
FAKE_EXPORT int32_t ServiceHelperGetActionIDs(uint32_t* ids, int32_t capacity) { return Ids(ids, capacity); }

FAKE_EXPORT int32_t ServiceHelperGetProcessInfo(uint32_t id, ProcessInfo* info) {
  if (!info || !Known(id)) return -1;
  info->value = id;
  Put(info->text1, "name" + std::to_string(id));
  if (id == 100) {
    for (char16_t& c : info->text1) c = u'x';
  }
  Put(info->text2, "path" + std::to_string(id));
  return 0;
}

FAKE_EXPORT int32_t ServiceHelperGetActionInfo(uint32_t id, ActionInfo* info) {
  if (!info || !Known(id)) return -1;
  info->value1 = id;
  info->value2 = id + 1;
  info->value3 = id + 2;
  info->time1 = Time{2013, 6, 0, 9, 8, 5, 3, 0};
  info->time2 = Time{2014, 1, 0, 2, 3, 4, 5, 0};
  Put(info->text, "action" + std::to_string(id));
  return 0;
}
