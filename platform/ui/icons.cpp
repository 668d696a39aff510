#include "platform/ui/icons.h"

#include "platform/ui/application.h"

namespace platform::ui {

namespace {

constexpr Program O = Program::Orbeam;
constexpr Program P = Program::Parcelwing;
constexpr int kCommand = -1;

// Ribbon commands without a row here (the time pickers' "...", the combos, the edits, the
// check boxes, the 样式 menu's looks and Parcelwing's 关于) show their text only.
const std::vector<IconName> kTable = {
    // Orbeam's ribbon (resource 309).
    {O, 32946, kCommand, "document-send"},       // 文件传输
    {O, 32929, kCommand, "folder-sync"},         // 立即同步
    {O, 32866, kCommand, "edit-delete"},         // 删除
    {O, 32932, kCommand, "contact-new"},         // 设为联系人
    {O, 32876, kCommand, "bookmark-new"},        // 收藏
    {O, 32927, kCommand, "bookmark-remove"},     // 取消收藏
    {O, 32889, kCommand, "bookmarks"},           // 收藏夹管理
    {O, 32886, kCommand, "edit-find"},           // 搜索
    {O, 32925, kCommand, "edit-find"},           // 搜索 (contacts)
    {O, 32919, kCommand, "edit-clear"},          // 清除
    {O, 32912, kCommand, "edit-clear-history"},  // 清除时间
    {O, 32877, kCommand, "document-import"},     // 导入
    {O, 32878, kCommand, "document-export"},     // 导出
    {O, 32920, kCommand, "configure"},           // 系统设置
    {O, 32848, kCommand, "contact-new"},         // 新建
    {O, 32849, kCommand, "edit-delete"},         // 删除 (contacts)
    {O, 32851, kCommand, "list-add-user"},       // 加入群组
    {O, 32823, kCommand, "user-group-delete"},   // 删除群组
    {O, 32824, kCommand, "user-group-new"},      // 添加群组
    // Orbeam's application menu.
    {O, 57600, kCommand, "document-new"},        // 新建
    {O, 57601, kCommand, "document-open"},       // 打开
    {O, 57603, kCommand, "document-save"},       // 保存
    {O, 57604, kCommand, "document-save-as"},    // 另存为
    {O, 57607, kCommand, "document-print"},      // 打印
    {O, 57602, kCommand, "document-close"},      // 关闭
    {O, 57664, kCommand, "help-about"},          // 关于
    {O, 57665, kCommand, "application-exit"},    // 退出
    // Parcelwing's ribbon (resource 307): large images of the "开始" and "工具" categories.
    {P, 32828, kCommand, "view-pim-contacts"},     // 联系人
    {P, 32827, kCommand, "mail-send"},             // 群发
    {P, 32814, kCommand, "smartphone"},            // 关联设备
    {P, 32815, kCommand, "network-workgroup"},     // 局域网设备
    {P, 32810, kCommand, "view-refresh"},          // 刷新列表
    {P, 32775, kCommand, "x-office-address-book"}, // 资料管理
    {P, 32771, kCommand, "configure"},             // 系统设置
    {P, 32816, kCommand, "user-identity"},         // 系统登陆

    // SMS: all, outbox (sent), inbox (received), conversations, bin, favourites, folder.
    {O, kStripSms, 0, "view-pim-mail"},
    {O, kStripSms, 1, "mail-folder-outbox"},
    {O, kStripSms, 2, "mail-folder-inbox"},
    {O, kStripSms, 3, "view-conversation-balloon"},
    {O, kStripSms, 4, "user-trash"},
    {O, kStripSms, 5, "folder-favorites"},
    {O, kStripSms, 6, "folder"},
    // Call log: all, placed, received, missed, conversations, bin, favourites, folder.
    {O, kStripCallLog, 0, "call-start"},
    {O, kStripCallLog, 1, "call-outgoing"},
    {O, kStripCallLog, 2, "call-incoming"},
    {O, kStripCallLog, 3, "call-missed"},
    {O, kStripCallLog, 4, "view-conversation-balloon"},
    {O, kStripCallLog, 5, "user-trash"},
    {O, kStripCallLog, 6, "folder-favorites"},
    {O, kStripCallLog, 7, "folder"},
    // Contacts tree: list, by company, by location, by mail, the book, bin.
    {O, kStripContactTree, 0, "view-list-details"},
    {O, kStripContactTree, 1, "applications-office"},
    {O, kStripContactTree, 2, "find-location"},
    {O, kStripContactTree, 3, "mail-message"},
    {O, kStripContactTree, 4, "x-office-address-book"},
    {O, kStripContactTree, 5, "user-trash"},
    {O, kStripContactList, 0, "im-user"},
    // Navigation tabs: SMS 0, contacts 4, call log 6.
    {O, kStripNavigationTabs, 0, "view-pim-mail"},
    {O, kStripNavigationTabs, 4, "view-pim-contacts"},
    {O, kStripNavigationTabs, 6, "call-start"},
    {O, kPictureCaptionSms, 0, "view-pim-mail"},
    {O, kPictureCaptionContacts, 0, "view-pim-contacts"},
    {O, kPictureCaptionCallLog, 0, "call-start"},
    {O, kStripFavoriteTree, 0, "folder-favorites"},
    {O, kStripFavoriteTree, 1, "folder"},
    {O, kPictureAddFavorite, 0, "bookmark-new"},
    // Settings pages: security, browsing, advanced.
    {O, kStripSettingPages, 0, "security-high"},
    {O, kStripSettingPages, 1, "folder-open"},
    {O, kStripSettingPages, 2, "preferences-system"},
    {O, kStripRegisterPages, 0, "preferences-desktop-user"},
    {O, kPictureImportWizard, 0, "document-import"},
    {O, kPictureExportWizard, 0, "document-export"},
    {O, kPictureProgram, 0, "smartphone"},
    {O, kPictureAddComputer, 0, "computer"},

    {P, kStripSettingPages, 0, "security-high"},
    {P, kStripSettingPages, 1, "folder-open"},
    {P, kStripSettingPages, 2, "preferences-system"},
    {P, kStripRegisterPages, 0, "preferences-desktop-user"},
    {P, kPictureMain, 0, "computer"},
    // Side-bar tree: empty root, root with items, Android, iPhone, PC, other device, iPad,
    // the default user. Picture 10 stays blank (the blinking phase).
    {P, kStripUserPictures, 0, "folder-blue"},
    {P, kStripUserPictures, 1, "folder-blue"},
    {P, kStripUserPictures, 2, "smartphone"},
    {P, kStripUserPictures, 3, "smartphone"},
    {P, kStripUserPictures, 4, "computer"},
    {P, kStripUserPictures, 5, "phone"},
    {P, kStripUserPictures, 6, "tablet"},
    {P, kStripUserPictures, 7, "im-user"},
};

const IconName* Find(Program program, UINT resource, int index) {
  for (const IconName& entry : kTable)
    if (entry.program == program && entry.resource == resource && entry.index == index) return &entry;
  return nullptr;
}

QIcon FromTheme(const IconName* entry) {
  if (!entry) return {};
  EnsureIconTheme();
  const QString name = QString::fromLatin1(entry->name);
  return QIcon::hasThemeIcon(name) ? QIcon::fromTheme(name) : QIcon();
}

}  // namespace

const std::vector<IconName>& IconTable() { return kTable; }

QString CommandIconName(Program program, UINT command) {
  const IconName* entry = Find(program, command, kCommand);
  return entry ? QString::fromLatin1(entry->name) : QString();
}

QString PictureIconName(Program program, UINT resource, int index) {
  const IconName* entry = index < 0 ? nullptr : Find(program, resource, index);
  return entry ? QString::fromLatin1(entry->name) : QString();
}

QIcon CommandIcon(Program program, UINT command) { return FromTheme(Find(program, command, kCommand)); }

QIcon PictureIcon(Program program, UINT resource, int index) {
  return index < 0 ? QIcon() : FromTheme(Find(program, resource, index));
}

QIcon PictureIconOr(Program program, UINT resource, int index, const QIcon& fallback) {
  QIcon themed = PictureIcon(program, resource, index);
  return themed.isNull() ? fallback : themed;
}

std::vector<QIcon> ThemedStrip(Program program, UINT resource, std::vector<QIcon> painted) {
  for (size_t i = 0; i < painted.size(); ++i) {
    QIcon themed = PictureIcon(program, resource, int(i));
    if (!themed.isNull()) painted[i] = std::move(themed);
  }
  return painted;
}

}  // namespace platform::ui
