/*
 * Holds the frame's constant tables and answers lookups over them by linear search. The tables are
 * the three navigation panes, each pane type's sub-view and sort combo items, and the contact find
 * fields. Rows are found by pane type, or, for the ribbon, by comparing a category's loaded
 * string. Each lookup returns either a pointer into static storage that stays valid for the
 * program's whole life, or null when no row matches. The controller maps a combo position to a
 * value sent to a view, and a value back to a position, only through these arrays.
 */
#include "main_program/frame/frame_tables.h"

#include "common/vocabulary/record_fields.h"
#include "main_program/startup/main_strings.h"

namespace {

// Rows are in navigation order. The fields are the type, the category string, the list string, the
// image index and the caption bitmap.
constexpr NavigationPaneEntry kPanes[] = {
    {PANE_TYPE_SMS, IDS_CATEGORY_SMS, IDS_LIST_SMS, 0, 563},
    {PANE_TYPE_CALL_LOG, IDS_CATEGORY_CALL_LOG, IDS_LIST_CALL_LOG, 6, 568},
    {PANE_TYPE_CONTACT, IDS_CATEGORY_CONTACT, IDS_LIST_CONTACT, 4, 566},
};

// An item's value is what the view receives for that item's combo position. The positions here
// must match the order in which items are added to the ribbon combo.
constexpr ComboItem kSmsSubViews[] = {{0, u"所有短信"}, {1, u"收件箱"},   {2, u"发件箱"}, {3, u"会话方式"},
                                      {4, u"收藏夹"},   {5, u"次级收藏夹"}, {6, u"垃圾箱"}};
constexpr ComboItem kSmsSort[] = {{SMS_FIELD_TIME, u"时间"},
                                  {SMS_FIELD_NUMBER, u"手机号码"},
                                  {SMS_COLUMN_NAME, u"联系人姓名"},
                                  {SMS_FIELD_TEXT, u"内容"}};
constexpr ComboItem kContactSubViews[] = {
    {0, u"电话列表"}, {1, u"按邮件"}, {2, u"按单位"}, {3, u"按位置"}, {4, u"垃圾箱"}};
constexpr ComboItem kContactSort[] = {{CONTACT_COLUMN_NAME, u"联系人姓名"}, {CONTACT_FIELD_MOBILE, u"手机"},
                                      {CONTACT_FIELD_WORK, u"办公电话"},    {CONTACT_FIELD_HOME, u"住宅电话"},
                                      {CONTACT_FIELD_EMAIL, u"邮箱"},       {CONTACT_FIELD_COMPANY, u"单位"}};
constexpr ComboItem kCallLogSubViews[] = {{0, u"所有电话"}, {1, u"已接电话"}, {2, u"拨出电话"},   {3, u"未接电话"},
                                          {4, u"会话方式"}, {5, u"收藏夹"},   {6, u"次级收藏夹"}, {7, u"垃圾箱"}};
constexpr ComboItem kCallLogSort[] = {{CALL_FIELD_TIME, u"时间"},
                                      {CALL_FIELD_NUMBER, u"手机号码"},
                                      {CALL_COLUMN_NAME, u"联系人姓名"},
                                      {CALL_FIELD_DURATION, u"通话时长"}};

constexpr ViewComboEntry kCombos[] = {
    {PANE_TYPE_SMS, IDC_COMBO_SMS_SUB_VIEW, kSmsSubViews, IDC_COMBO_SMS_SORT_COLUMN, kSmsSort},
    {PANE_TYPE_CONTACT, IDC_COMBO_CONTACT_SUB_VIEW, kContactSubViews, IDC_COMBO_CONTACT_SORT_COLUMN, kContactSort},
    {PANE_TYPE_CALL_LOG, IDC_COMBO_CALL_LOG_SUB_VIEW, kCallLogSubViews, IDC_COMBO_CALL_LOG_SORT_COLUMN,
     kCallLogSort},
};

// The values are bit flags sent to the contact view. The first item's 0x7f is the OR of the seven
// single-bit values 0x01 to 0x40. Positions do not follow bit order, because 0x40 comes before
// 0x20.
constexpr ComboItem kFindFields[] = {{0x7f, u"全部"},   {0x01, u"联系人姓名"}, {0x02, u"手机号码"}, {0x04, u"办公电话"},
                                     {0x08, u"住宅电话"}, {0x10, u"单位"},       {0x40, u"职称"},     {0x20, u"邮箱"}};

}  // namespace

std::span<const NavigationPaneEntry> NavigationPanes() { return kPanes; }

const NavigationPaneEntry* FindNavigationPane(DWORD type) {
  for (const NavigationPaneEntry& pane : kPanes)
    if (pane.dwType == type) return &pane;
  return nullptr;
}

const NavigationPaneEntry* FindNavigationPaneByCategory(const std::u16string& category) {
  for (const NavigationPaneEntry& pane : kPanes)
    if (LoadMainString(pane.uCategory) == category) return &pane;
  return nullptr;
}

const ViewComboEntry* FindViewCombos(DWORD type) {
  for (const ViewComboEntry& combos : kCombos)
    if (combos.dwType == type) return &combos;
  return nullptr;
}

std::span<const ComboItem> ContactFindFields() { return kFindFields; }

std::u16string CategoryName(DWORD type) {
  const NavigationPaneEntry* pane = FindNavigationPane(type);
  // Gives an empty string for any type without a row, including PANE_TYPE_NONE.
  return pane ? LoadMainString(pane->uCategory) : std::u16string();
}
