#include "common/account/account_strings.h"

namespace {

struct StringRow {
  UINT id;
  const WCHAR* text;
};

constexpr StringRow kStrings[] = {
    {IDS_HTTP_HEADER,
     u"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
     u"application/x-shockwave-flash, */*%4Referer: http://%1%2%4Accept-Language: zh-cn,en-us;q=0.5%4Content-Type: "
     u"application/x-www-form-urlencoded%4Proxy-Connection: Keep-Alive%4User-Agent: Mozilla/4.0 (compatible; MSIE "
     u"5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)%4Host: %1%4Content-Length: %3%4Pragma: no-cache%4\r"},
    {IDS_PATH_REGISTER, u"/pc/register"},
    {IDS_HTTP_AGENT, u"Orbeam.exe"},
    {IDS_FORM_REGISTER,
     u"email=%1&passwd=%2&confirmPasswd=%3&name=%4&computerName=%5&macs=%6&sn=%7&language=%8"},
    {IDS_LANGUAGE, u"zh_CN"},
    {IDS_REGISTER_DONE, u"新用户已经成功注册!"},
    {IDS_REGISTER_FAILED, u"新用户注册失败 - %1!"},
    {IDS_ERROR_500, u"非法的邮箱地址或错误的密码"},
    {IDS_ERROR_501, u"您添加的电脑已超过2台"},
    {IDS_ERROR_402, u"用户已经注册"},
    {IDS_ERROR_ALL_BITS, u"注册新用户出错"},
    {IDS_FORM_AUTHENTICATE, u"email=%1&passwd=%2&&macs=%3"},
    {IDS_FORM_ADD_PC, u"email=%1&passwd=%2&&macs=%3&name=%4"},
    {IDS_PATH_ADD_PC, u"/pc/add_pc"},
    {IDS_ADD_PC_FAILED, u"添加用户电脑失败 - %1 ！"},
    {IDS_PATH_AUTHENTICATE, u"/pc/authenticate"},
    {IDS_LOGIN_FAILED, u"登录失败 - %1 ！"},
    {IDS_DESKTOP_RECEIVE_FOLDER, u"岚屿坊文件接收"},
    {IDS_PATH_MD_UNLINK, u"/pc/md_unlink"},
    {IDS_FORM_MD_UNLINK, u"email=%1&passwd=%2&did=%3"},
    {IDS_UNLINK_DONE, u"解除关联手机成功！"},
    {IDS_UNLINK_FAILED, u"解除关联手机失败！"},
    {IDS_PATH_SYNC_PC_ENABLE, u"pc/sync_pc_enable"},
    {IDS_FORM_SYNC_PC, u"email=%1&passwd=%2&&macs=%3"},
    {IDS_SYNC_PC_DONE, u"同步电脑设置修改成功！"},
    {IDS_SYNC_PC_FAILED, u"同步电脑设置失败 - %1！"},
    {IDS_PATH_SERIAL_SETTING, u"/pc/setting"},
    {IDS_FORM_ACCOUNT_SETTING, u"email=%1&passwd=%2&name=%3&computerName=%4&macs=%5&sn=%6"},
    {IDS_PATH_ACCOUNT_SETTING, u"/pc/setting"},
    {IDS_PATH_SYNC_PC_DISABLE, u"pc/sync_pc_disable"},
    {IDS_ERROR_506, u"操作失败"},
    {IDS_ERROR_507, u"同步电脑不得少于1台"},
    {IDS_SEND_NAME_DESKTOP, u"/Desktop"},
    {IDS_SEND_NAME_DOCUMENTS, u"/My Documents"},
    {IDS_FORM_SERIAL_SETTING, u"email=%1&passwd=%2&name=%3&computerName=%4&macs=%5&sn=%6"},
    {IDS_ERROR_403, u"错误的密码"},
    {IDS_ERROR_401, u"用户名不存在"},
    {IDS_RECEIVE_FOLDER, u"岚屿坊文件接收"},
    {IDS_EXPORT_FILE, u"ExportData.csv"},
};

}  // namespace

const WCHAR* LoadAccountString(UINT id) {
  for (const StringRow& row : kStrings) {
    if (row.id == id) return row.text;
  }
  return nullptr;
}

std::u16string ExpandInserts(std::u16string_view messageTemplate, const std::u16string_view* values, size_t count) {
  std::u16string out;
  for (size_t i = 0; i < messageTemplate.size(); ++i) {
    const char16_t c = messageTemplate[i];
    if (c == u'%' && i + 1 < messageTemplate.size()) {
      const char16_t d = messageTemplate[i + 1];
      if (d >= u'1' && d <= u'9' && size_t(d - u'1') < count) {
        out.append(values[d - u'1']);
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
