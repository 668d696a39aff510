// The data views' CSV commands with the delivered formats: what SMS and call-log lines
// store, the box that ends an import, the program's own exports read back as they were
// written, and the export's word on where it wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "main_program/doc/calendar.h"
#include "main_program/views/record_import.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "tests/main_program/views/command_fakes.h"

namespace views_test {
namespace {

// Reads the whole file as raw bytes in binary mode, so line endings and any byte-order mark stay
// as written; the round-trip test compares exports byte for byte. A file that cannot be opened
// reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Adds to CommandTest helpers that write import files under m_root and read stored records back as
// flat text rows.
class CsvCommandTest : public CommandTest {
 protected:
  // Prefixes the UTF-8 byte-order mark to the UTF-8 text, so the import sees a marked UTF-8 file.
  std::u16string WriteCsv(const char* name, const std::u16string& text) {
    return WriteFile(name, "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text));
  }
  // Writes the bytes unchanged, with no mark added, so the import itself has to tell the encoding.
  // It returns the path as UTF-16 for the fake dialogs. A second call with the same name
  // overwrites the file, which the user-file loop relies on for "user.csv".
  std::u16string WriteFile(const char* name, const std::string& bytes) {
    const std::string path = m_root / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return platform::Utf8ToUtf16(path);
  }
  // Each record of a database as "field=value|…" over the fields given, a missing one "-".
  std::vector<std::u16string> Records(DWORD type, const std::vector<RECORD_FIELD>& fields) {
    // Holds a read lock on the storage for the whole walk over the records.
    CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
    // The loop condition tests db, so a database that fails to open yields an empty vector rather
    // than a crash.
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, type));
    std::vector<std::u16string> rows;
    for (DWORD record = 0; db && record < db->GetRecordCount(); ++record) {
      // MoveTo from DB_MOVE_BEGIN with the record index as offset positions on that record. EXPECT
      // rather than ASSERT lets the fields still be read after a failed move.
      EXPECT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      std::u16string row;
      for (RECORD_FIELD field : fields) {
        INT64 time = 0;
        std::u16string text;
        UINT seconds = 0;
        // Times are read as 64-bit integers and durations as unsigned integers, both printed in
        // decimal; every other field is read as text. Each field is followed by "|", so a row
        // reads like "13800138001|R|你好|", and a field that cannot be read appears as "-".
        if (field == SMS_FIELD_TIME || field == CALL_FIELD_TIME) {
          row += SUCCEEDED(db->GetInt64(field, &time)) ? platform::Utf8ToUtf16(std::to_string(time)) : u"-";
        } else if (field == CALL_FIELD_DURATION) {
          row += SUCCEEDED(db->GetUInt(field, &seconds)) ? platform::Utf8ToUtf16(std::to_string(seconds)) : u"-";
        } else {
          row += CRecordView::ReadText(db.Get(), field, &text) ? text : u"-";
        }
        row += u"|";
      }
      rows.push_back(row);
    }
    return rows;
  }
  // Formats the converted local time without zero padding, so 7:05 on 5 January gives "2026-1-5
  // 7:5:0". It returns "?" when the conversion fails.
  static std::u16string LocalTimeText(INT64 milliseconds) {
    SYSTEMTIME t{};
    if (!MillisecondsToLocalTime(&t, milliseconds)) return u"?";
    return platform::Utf8ToUtf16(std::to_string(t.wYear) + "-" + std::to_string(t.wMonth) + "-" +
                                 std::to_string(t.wDay) + " " + std::to_string(t.wHour) + ":" +
                                 std::to_string(t.wMinute) + ":" + std::to_string(t.wSecond));
  }
};

// A time in words and a direction in words are read; a line whose time or direction
// cannot be read is left out and named, never stored.
TEST_F(CsvCommandTest, SmsLinesStoreTheirTimeAndDirectionOrAreLeftOut) {
  auto view = Make<CVantyxSMSView>(0);
  m_dialogs.import = {1,
                      WriteCsv("sms.csv",
                               u"\"手机号码\",\"类型\",\"时间\",\"内容\"\r\n"
                               u"\"13800138001\",\"接收\",\"2026-12-01 09:30:00\",\"你好\"\r\n"
                               u"13800138002,发送,2026/1/5 7:05,早\r\n"
                               u"13800138003,r,1700000000000,旧\r\n"
                               u"13800138007,\" \",\" \",空\r\n"
                               u"13800138004,接收,明天,坏时间\r\n"
                               u"13800138005,已读,2026-12-01 09:30:00,坏类型\r\n"
                               u"13800138006,接收,2026-02-30 09:30:00,没有这天\r\n"),
                      FALSE};
  view->Import();
  const std::vector<std::u16string> rows =
      Records(DOC_SOURCE_SMS, {SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT});
  // The direction words become "R" and "S", while the bare letter "r" is stored as given, lower
  // case kept.
  EXPECT_EQ(rows, (std::vector<std::u16string>{u"13800138001|R|你好|", u"13800138002|S|早|", u"13800138003|r|旧|"}));
  const std::vector<std::u16string> times = Records(DOC_SOURCE_SMS, {SMS_FIELD_TIME});
  ASSERT_EQ(times.size(), 3u);
  const auto local = [](const std::u16string& time) {
    // Drops the trailing "|" that Records appends, then parses the stored milliseconds.
    return LocalTimeText(std::stoll(platform::Utf16ToUtf8(time.substr(0, time.size() - 1))));
  };
  // Times written in words are read as local time, so converting them back to local time gives the
  // same wall-clock text in any time zone. The raw millisecond value is stored unchanged.
  EXPECT_EQ(local(times[0]), u"2026-12-1 9:30:0");
  EXPECT_EQ(local(times[1]), u"2026-1-5 7:5:0");
  EXPECT_EQ(times[2], u"1700000000000|");
  // A single box reports the count and then each skipped line by its number in the file.
  ASSERT_EQ(m_dialogs.messages.size(), 1u);
  // Blanks alone are no time.
  EXPECT_EQ(m_dialogs.messages[0],
            u"导入3条短信数据\r\n\r\n有4行没有导入：\r\n第5行：没有时间\r\n第6行：时间无法识别\r\n"
            u"第7行：类型无法识别\r\n第8行：时间无法识别");
  // The warning icon appears because lines were skipped. An import with nothing left out shows the
  // information icon instead, as in the Windows-1252 case below.
  EXPECT_EQ(m_dialogs.types, std::vector<UINT>{DV_MB_ICONWARNING});
  // The received messages show in the inbox.
  view->ShowTab(1, TRUE);
  EXPECT_EQ(view->ShownRows(1), 2u);
}

TEST_F(CsvCommandTest, CallLogLinesStoreTheirTypeInTheLogsWords) {
  auto view = Make<CVantyxCallLogView>(0);
  m_dialogs.import = {2,
                      WriteCsv("calls.csv",
                               u"手机号码,类型,时间,通话时长\n"
                               u"13800138001,已接电话,2026-12-01 09:30:00,60\n"
                               u"13800138002,TYPE_PLACED_CALL,1700000000000,5\n"
                               u"13800138003,type_missed,1700000001000,0\n"
                               u"13800138004,未接电话,2026-12-01T10:00,0\n"
                               u"13800138005,挂断,2026-12-01 11:00:00,0\n"),
                      FALSE};
  view->Import();
  EXPECT_EQ(Records(DOC_SOURCE_CALL_LOG, {CALL_FIELD_NUMBER, CALL_FIELD_TYPE}),
            (std::vector<std::u16string>{u"13800138001|TYPE_RECEIVED_CALL|", u"13800138002|TYPE_PLACED_CALL|",
                                         u"13800138003|type_missed|", u"13800138004|TYPE_MISSED_CALL_UNOPENED|"}));
  ASSERT_EQ(m_dialogs.messages.size(), 1u);
  EXPECT_EQ(m_dialogs.messages[0], u"导入4条电话呼叫记录数据\r\n\r\n有1行没有导入：\r\n第6行：类型无法识别");
  EXPECT_EQ(m_dialogs.types, std::vector<UINT>{DV_MB_ICONWARNING});
}

TEST_F(CsvCommandTest, AContactFileWithBadLinesAndAnUnknownColumnSaysSo) {
  auto view = Make<CVantyxContactView>(0);
  m_dialogs.import = {3,
                      WriteCsv("contacts.csv",
                               u"姓,名,移动电话,备注\r\n"
                               u"张,伟,13800138000,同事\r\n"
                               u"王,\"芳\"x,13800138001,\r\n"
                               u"李,娜,13800138002,\r\n"
                               u"赵,13800138003\r\n"
                               u"钱,进,13800138004,\r\n"
                               u"孙,丽,13800138005,\r\n"
                               u"周,杰,13800138006,\r\n"),
                      FALSE};
  // ImportContacts returns S_OK even when lines were skipped; the problems show only in the box.
  EXPECT_EQ(view->ImportContacts(), S_OK);
  ASSERT_EQ(m_dialogs.messages.size(), 1u);
  EXPECT_EQ(m_dialogs.messages[0],
            u"导入5条通讯录数据\r\n\r\n有2行没有导入：\r\n第3行：引号的位置不对\r\n第5行：字段比标题行少\r\n\r\n"
            u"这些列不属于该格式，没有导入：备注");
  EXPECT_EQ(m_dialogs.types, std::vector<UINT>{DV_MB_ICONWARNING});
  // Seven data lines minus the two skipped ones leaves five records.
  EXPECT_EQ(Records(DOC_SOURCE_CONTACT, {CONTACT_FIELD_NAME_FAMILY}).size(), 5u);
}

// Files as users have them, each imported into an account that holds one SMS, one call
// and one contact: what is stored and the box that ends the import. A line is read in the
// encoding of its file or left out and named; a duplicate equals a stored record in every
// column; an SMS or call needs a time it can read.
TEST_F(CsvCommandTest, UserFilesStoreWhatTheySayOrNameTheLinesLeftOut) {
  INT64 minute = 0;  // the stored SMS's and call's time
  // Parses the minute shared by the preloaded SMS and call, so the cases that repeat it can be
  // told apart as duplicates or new records.
  ASSERT_TRUE(ReadRecordTime(u"2026-12-01 09:35", &minute));
  const auto gbk = [](std::u16string_view text) {
    std::string bytes;
    EXPECT_TRUE(platform::WideToMultiByte(936, text, bytes));
    return bytes;
  };
  const auto utf8 = [](std::u16string_view text) { return platform::Utf16ToUtf8(text); };
  // Builds UTF-16 little-endian text with its mark by writing each code unit low byte first.
  const auto utf16 = [](std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) bytes += {char(c & 0xFF), char(c >> 8)};
    return bytes;
  };
  const auto page = [](UINT codePage, std::u16string_view text) {
    std::string bytes;
    EXPECT_TRUE(platform::WideToMultiByte(codePage, text, bytes));
    return bytes;
  };
  // The big-endian counterpart writes the high byte first behind the opposite mark.
  const auto utf16be = [](std::u16string_view text) {
    std::string bytes = "\xFE\xFF";
    for (char16_t c : text) bytes += {char(c >> 8), char(c & 0xFF)};
    return bytes;
  };
  // Ten contacts in GBK and one line in UTF-8 (line 5).
  std::string gbkWithUtf8 = gbk(u"姓,名,移动电话,附注\r\n");
  std::vector<std::u16string> gbkStored = {u"张|伟|13800138000|-|"};
  for (int i = 0; i < 10; ++i) {
    const std::u16string number = u"1390000" + platform::Utf8ToUtf16(std::to_string(1000 + i));
    // Adding i to one character gives every line its own given name, alongside its own number.
    const std::u16string given = std::u16string(u"晓") + char16_t(u'一' + i);
    gbkWithUtf8 += gbk(u"李," + given + u"," + number + u",同事\r\n");
    gbkStored.push_back(u"李|" + given + u"|" + number + u"|同事|");
    if (i == 2) gbkWithUtf8 += utf8(u"王,芳,13900009999,朋友\r\n");
  }
  // Drops the last byte, which splits the final multibyte character so that the file's last line
  // is invalid in its encoding.
  const auto cut = [](std::string bytes) {
    bytes.pop_back();
    return bytes;
  };
  // Twelve contacts in UTF-8 and one, the seventh line, in GBK; and twelve in UTF-8 of
  // which the third (line 4) holds a NUL in its note.
  std::string mixed = utf8(u"姓,名,移动电话,附注\r\n"), zero = mixed;
  std::vector<std::u16string> twelve = {u"张|伟|13800138000|-|"}, withZero = twelve;
  for (int i = 0; i < 13; ++i) {
    std::u16string number = u"1390000", given = u"晓";
    number += platform::Utf8ToUtf16(std::to_string(1000 + i));
    given += char16_t(u'一' + i);
    const std::u16string line = u"李," + given + u"," + number + u",同事\r\n";
    const std::u16string stored = u"李|" + given + u"|" + number + u"|同事|";
    mixed += i == 5 ? gbk(line) : utf8(line);
    if (i != 5) twelve.push_back(stored);
    if (i == 12) continue;
    zero += i == 2 ? utf8(u"王,芳," + number + u",同") + std::string(1, '\0') + utf8(u"事\r\n") : utf8(line);
    if (i != 2) withZero.push_back(stored);
  }
  // Each case runs against the same preloaded SMS, call and contact. A duplicate must match a
  // stored record in every column. A contact that differs only in its mobile number is stored, and
  // so is an SMS at the stored minute with a different text or direction.
  const struct {
    const char* name;
    // Selects which view imports the file and which fields Records compares afterwards.
    DWORD type;
    // Written to disk unchanged. In the Shift-JIS case the bytes fit none of the encodings the
    // import reads, so nothing is stored and the box asks for UTF-8.
    std::string bytes;
    std::u16string message;
    // Information appears only where nothing was skipped or rejected: the Windows-1252, Big5 and
    // big-endian cases.
    UINT icon;
    // Call rows end in the stored duration: "00:01:23" is stored as 83 and "24:00:00" as 86400.
    // "00:01:01" becomes 61, so it is not a duplicate of the stored 60. Within a file, a later
    // line equal after reading is left out, such as "R" beside the direction word or "10:00"
    // beside "10:00:00".
    std::vector<std::u16string> stored;  // the records afterwards, the stored one first
  } cases[] = {
      {"UTF-8 without a mark, an English header, the last character cut",
       DOC_SOURCE_CONTACT,
       cut(utf8(u"Last Name,First Name,Mobile Phone,Notes\r\n李,晓,13900000001,同事\r\n"
                u"王,芳,13900000002,朋友\r\n赵,磊,13900000003,邻居")),
       u"导入2条通讯录数据\r\n\r\n有1行没有导入：\r\n第4行：有不是UTF-8编码的字节",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|同事|", u"王|芳|13900000002|朋友|"}},
      {"UTF-8 without a mark, the format's header, the last character cut",
       DOC_SOURCE_CONTACT,
       cut(utf8(u"姓,名,移动电话,附注\r\n李,晓,13900000001,同事\r\n王,芳,13900000002,朋")),
       u"导入1条通讯录数据\r\n\r\n有1行没有导入：\r\n第3行：有不是UTF-8编码的字节",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|同事|"}},
      {"one GBK line among twelve UTF-8 ones", DOC_SOURCE_CONTACT, mixed,
       u"导入12条通讯录数据\r\n\r\n有1行没有导入：\r\n第7行：有不是UTF-8编码的字节", DV_MB_ICONWARNING, twelve},
      {"a NUL in the third record's note", DOC_SOURCE_CONTACT, zero,
       u"导入11条通讯录数据\r\n\r\n有1行没有导入：\r\n第4行：有空字符", DV_MB_ICONWARNING, withZero},
      {"GBK, the last character cut",
       DOC_SOURCE_CONTACT,
       cut(gbk(u"姓,名,移动电话,附注\r\n李,晓,13900000001,同事\r\n王,芳,13900000002,朋友")),
       u"导入1条通讯录数据\r\n\r\n有1行没有导入：\r\n第3行：有不是ANSI编码的字节",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|同事|"}},
      {"UTF-16, an odd last byte",
       DOC_SOURCE_CONTACT,
       utf16(u"姓,名,移动电话\r\n李,晓,13900000001\r\n王,芳,13900000002") + "\x33",
       u"导入1条通讯录数据\r\n\r\n有1行没有导入：\r\n第3行：有不是UTF-16编码的字节",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|-|"}},
      {"a Western spreadsheet's plain CSV, Windows-1252",
       DOC_SOURCE_CONTACT,
       page(1252, u"Last Name,First Name,Mobile Phone,Notes\r\nMüller,Jürgen,0049301234,Bäckerei\r\n"
                  u"Schön,Jörg,0049305678,Café Größe\r\nDupont,Élodie,0033123456,“crème brûlée”\r\n"),
       u"导入3条通讯录数据",
       DV_MB_ICONINFORMATION,
       {u"张|伟|13800138000|-|", u"Müller|Jürgen|0049301234|Bäckerei|", u"Schön|Jörg|0049305678|Café Größe|",
        u"Dupont|Élodie|0033123456|“crème brûlée”|"}},
      {"a Big5 export",
       DOC_SOURCE_CONTACT,
       page(950, u"Last Name,First Name,Mobile Phone,Notes\r\n陳,家豪,0912345678,同事\r\n"
                 u"楊,雅婷,0922345678,朋友\r\n"),
       u"导入2条通讯录数据",
       DV_MB_ICONINFORMATION,
       {u"张|伟|13800138000|-|", u"陳|家豪|0912345678|同事|", u"楊|雅婷|0922345678|朋友|"}},
      {"UTF-16 big-endian with its mark",
       DOC_SOURCE_CONTACT,
       utf16be(u"姓,名,移动电话,附注\r\n李,晓,13900000001,同事\r\n"),
       u"导入1条通讯录数据",
       DV_MB_ICONINFORMATION,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|同事|"}},
      {"text in none of the encodings read, Shift-JIS", DOC_SOURCE_CONTACT,
       page(932, u"Last Name,First Name,Notes\r\n山田,太郎,同僚、友人。\r\n鈴木,花子,隣人、友人。\r\n"),
       u"导入0条通讯录数据\r\n\r\n文件中的文字不是ANSI（GBK）编码的，也不是UTF-8、UTF-16、Big5或Windows-1252编码的。"
       u"请把文件另存为UTF-8编码后再导入。",
       DV_MB_ICONWARNING, {u"张|伟|13800138000|-|"}},
      {"ten GBK lines and one in UTF-8", DOC_SOURCE_CONTACT, gbkWithUtf8,
       u"导入10条通讯录数据\r\n\r\n有1行没有导入：\r\n第5行：有不是ANSI编码的字节", DV_MB_ICONWARNING, gbkStored},
      {"contacts equal to the stored one",
       DOC_SOURCE_CONTACT,
       utf8(u"姓,名,移动电话\r\n张,伟,13800138000\r\n张,伟,13800138000\r\n张,伟,13800138009\r\n"),
       u"导入1条通讯录数据\r\n\r\n有2行没有导入：\r\n第2行：与已有记录重复\r\n第3行：与已有记录重复",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"张|伟|13800138009|-|"}},
      {"a spreadsheet's Unicode text: UTF-16, tabs",
       DOC_SOURCE_CONTACT,
       utf16(u"姓\t名\t移动电话\r\n李\t晓\t13900000001\r\n"),
       u"导入0条通讯录数据\r\n\r\n标题行的列是用制表符分隔的，该格式的列要用逗号分隔。",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|"}},
      {"semicolons",
       DOC_SOURCE_CONTACT,
       utf8(u"\"Last Name\";\"First Name\"\r\n李;晓\r\n"),
       u"导入0条通讯录数据\r\n\r\n标题行的列是用分号分隔的，该格式的列要用逗号分隔。",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|"}},
      {"SMS at the stored minute",
       DOC_SOURCE_SMS,
       utf8(u"手机号码,类型,时间,内容\r\n13800138002,接收,2026-12-01 09:35,另一条\r\n"
            u"13800138001,接收,2026-12-01 09:35,你好\r\n13800138001,接收,2026-12-01 09:35,你好吗\r\n"
            u"13800138001,发送,2026-12-01 09:35,你好\r\n"),
       u"导入3条短信数据\r\n\r\n有1行没有导入：\r\n第3行：与已有记录重复",
       DV_MB_ICONWARNING,
       {u"13800138001|R|你好|", u"13800138002|R|另一条|", u"13800138001|R|你好吗|", u"13800138001|S|你好|"}},
      {"SMS without a time, and with one in seconds",
       DOC_SOURCE_SMS,
       utf8(u"手机号码,类型,时间,内容\r\n13800138003,接收,,空\r\n13800138004,接收,1764552780,秒\r\n"
            u"13800138005,接收,1764552780000,毫秒\r\n"),
       u"导入1条短信数据\r\n\r\n有2行没有导入：\r\n第2行：没有时间\r\n第3行：时间无法识别",
       DV_MB_ICONWARNING,
       {u"13800138001|R|你好|", u"13800138005|R|毫秒|"}},
      {"calls with durations in the list's form, and one at the stored minute",
       DOC_SOURCE_CALL_LOG,
       utf8(u"手机号码,类型,时间,通话时长\r\n13800138002,已接电话,2026-12-01 10:00:00,00:01:23\r\n"
            u"13800138003,拨出电话,2026-12-01 10:01:00,83\r\n13800138004,已接电话,2026-12-01 10:02:00,100:00:00\r\n"
            u"13800138005,已接电话,2026-12-01 10:03:00,1:2\r\n13800138001,已接电话,2026-12-01 09:35,60\r\n"
            u"13800138001,已接电话,2026-12-01 09:35,00:01:01\r\n13800138006,已接电话,,5\r\n"),
       u"导入3条电话呼叫记录数据\r\n\r\n有4行没有导入：\r\n第4行：通话时长无法识别\r\n第5行：通话时长无法识别\r\n"
       u"第6行：与已有记录重复\r\n第8行：没有时间",
       DV_MB_ICONWARNING,
       {u"13800138001|TYPE_RECEIVED_CALL|60|", u"13800138002|TYPE_RECEIVED_CALL|83|",
        u"13800138003|TYPE_PLACED_CALL|83|", u"13800138001|TYPE_RECEIVED_CALL|61|"}},
      {"calls whose durations no call has: negative, past 32 bits, 20 digits, 114 years; a whole day is one",
       DOC_SOURCE_CALL_LOG,
       utf8(u"手机号码,类型,时间,通话时长\r\n13800138002,已接电话,2026-12-01 10:00:00,-5\r\n"
            u"13800138003,已接电话,2026-12-01 10:01:00,4294967296\r\n"
            u"13800138004,已接电话,2026-12-01 10:02:00,12345678901234567890\r\n"
            u"13800138005,已接电话,2026-12-01 10:03:00,1000000:00:00\r\n"
            u"13800138006,已接电话,2026-12-01 10:04:00,24:00:00\r\n"),
       u"导入1条电话呼叫记录数据\r\n\r\n有4行没有导入：\r\n第2行：通话时长无法识别\r\n第3行：通话时长无法识别\r\n"
       u"第4行：通话时长无法识别\r\n第5行：通话时长无法识别",
       DV_MB_ICONWARNING,
       {u"13800138001|TYPE_RECEIVED_CALL|60|", u"13800138006|TYPE_RECEIVED_CALL|86400|"}},
      {"contacts repeated within the file",
       DOC_SOURCE_CONTACT,
       utf8(u"姓,名,移动电话\r\n李,晓,13900000001\r\n李,晓,13900000001\r\n李,晓,13900000002\r\n"
            u"李,晓,13900000001\r\n李,晓\r\n"),
       u"导入2条通讯录数据\r\n\r\n有3行没有导入：\r\n第3行：与已有记录重复\r\n第5行：与已有记录重复\r\n"
       u"第6行：字段比标题行少",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|-|", u"李|晓|13900000002|-|"}},
      {"contacts repeated within the file, a spreadsheet's empty last column",
       DOC_SOURCE_CONTACT,
       utf8(u"姓,名,移动电话,\r\n王,芳,,\r\n王,芳,,\r\n王,芳,13900000003,\r\n"),
       u"导入2条通讯录数据\r\n\r\n有1行没有导入：\r\n第3行：与已有记录重复",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"王|芳|-|-|", u"王|芳|13900000003|-|"}},
      {"SMS repeated within the file, one time in two forms",
       DOC_SOURCE_SMS,
       utf8(u"手机号码,类型,时间,内容\r\n13800138002,接收,2026-12-01 10:00,新\r\n"
            u"13800138002,R,2026-12-01 10:00:00,新\r\n13800138002,接收,2026-12-01 10:00,新的\r\n"),
       u"导入2条短信数据\r\n\r\n有1行没有导入：\r\n第3行：与已有记录重复",
       DV_MB_ICONWARNING,
       {u"13800138001|R|你好|", u"13800138002|R|新|", u"13800138002|R|新的|"}},
      {"calls repeated within the file, one duration in two forms",
       DOC_SOURCE_CALL_LOG,
       utf8(u"手机号码,类型,时间,通话时长\r\n13800138002,已接电话,2026-12-01 10:00:00,83\r\n"
            u"13800138002,TYPE_RECEIVED_CALL,2026-12-01 10:00:00,00:01:23\r\n"
            u"13800138002,已接电话,2026-12-01 10:00:00,84\r\n"),
       u"导入2条电话呼叫记录数据\r\n\r\n有1行没有导入：\r\n第3行：与已有记录重复",
       DV_MB_ICONWARNING,
       {u"13800138001|TYPE_RECEIVED_CALL|60|", u"13800138002|TYPE_RECEIVED_CALL|83|",
        u"13800138002|TYPE_RECEIVED_CALL|84|"}},
      {"a record cut inside its quoted text of several lines",
       DOC_SOURCE_CONTACT,
       utf8(u"姓,名,移动电话,附注\r\n李,晓,13900000001,同事\r\n王,芳,13900000002,\"第一行\r\n第二行\r\n第三"),
       u"导入1条通讯录数据\r\n\r\n有1行没有导入：\r\n第3行：记录在文件末尾被截断，引号没有结束",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|同事|"}},
      {"a stray quote left open, the lines after it read",
       DOC_SOURCE_CONTACT,
       utf8(u"姓,名,移动电话,附注\r\n王,芳,13900000002,\"同事\r\n李,晓,13900000001,朋友\r\n"),
       u"导入1条通讯录数据\r\n\r\n有1行没有导入：\r\n第2行：引号没有结束",
       DV_MB_ICONWARNING,
       {u"张|伟|13800138000|-|", u"李|晓|13900000001|朋友|"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilds the same three records for every case, so each case's expected rows start with the
    // preloaded record.
    ResetData();
    Add(std::vector<Sms>{{u"13800138001", u"R", u"你好", minute}});
    Add(std::vector<Call>{{u"13800138001", u"TYPE_RECEIVED_CALL", 60, minute}});
    AddContact(u"张", u"伟", u"13800138000");
    // A fresh FakeDialogs clears the boxes from the previous case, and it needs the command port
    // set again.
    m_dialogs = FakeDialogs();
    m_dialogs.port = m_commandPort.get();
    const std::u16string file = WriteFile("user.csv", c.bytes);
    std::vector<RECORD_FIELD> fields;
    if (c.type == DOC_SOURCE_CONTACT) {
      m_dialogs.import = {3, file, FALSE};
      // The return value is not checked here; the result is judged from the box and the stored
      // rows.
      Make<CVantyxContactView>(0)->ImportContacts();
      fields = {CONTACT_FIELD_NAME_FAMILY, CONTACT_FIELD_NAME_GIVEN, CONTACT_FIELD_MOBILE, CONTACT_FIELD_NOTE};
    } else if (c.type == DOC_SOURCE_SMS) {
      m_dialogs.import = {1, file, FALSE};
      Make<CVantyxSMSView>(0)->Import();
      fields = {SMS_FIELD_NUMBER, SMS_FIELD_DIRECTION, SMS_FIELD_TEXT};
    } else {
      m_dialogs.import = {2, file, FALSE};
      Make<CVantyxCallLogView>(0)->Import();
      fields = {CALL_FIELD_NUMBER, CALL_FIELD_TYPE, CALL_FIELD_DURATION};
    }
    // Exactly one box per import, with exactly one icon.
    EXPECT_EQ(m_dialogs.messages, std::vector<std::u16string>{c.message});
    EXPECT_EQ(m_dialogs.types, std::vector<UINT>{c.icon});
    EXPECT_EQ(Records(c.type, fields), c.stored);
  }
}

// The program's own exports of each kind, in each encoding, read back into an empty
// database and exported again give the same bytes; the export says where it wrote.
TEST_F(CsvCommandTest, OwnExportsReadBackAsTheyWereWritten) {
  // The format ids match those the import tests use: 1 for SMS, 2 for call logs, 3 for contacts.
  const struct {
    const char* name;
    UINT exportTitle;
    DWORD kind;
    DWORD type;
    LONG formatId;
    std::u16string count;
  } cases[] = {
      {"SMS", 623, FORMAT_KIND_SMS, DOC_SOURCE_SMS, 1, u"导入3条短信数据"},
      {"call log", 622, FORMAT_KIND_CALL_LOG, DOC_SOURCE_CALL_LOG, 2, u"导入3条电话呼叫记录数据"},
      {"contacts", 624, FORMAT_KIND_CONTACT, DOC_SOURCE_CONTACT, 3, u"导入3条通讯录数据"},
  };
  const std::string first = m_root / "first.csv", second = m_root / "second.csv";
  for (const auto& c : cases) {
    // The three choices passed to the export dialog give the encodings the test's comment refers
    // to.
    for (int choice : {0, 1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(choice));
      ResetData();
      // The records carry commas, quotes, a CRLF inside text, leading "=" and "+", and empty
      // fields, so the export has to quote them so that they read back unchanged. All three kinds
      // are added whatever kind is exported.
      Add(std::vector<Sms>{{u"13800000001", u"R", u"你好, \"朋友\"\r\n第二行", 1700000000000},
                           {u"+86 138", u"S", u"=1+1", 1700000001000},
                           {u"13800000003", u"", u"", 1700000002000}});
      Add(std::vector<Call>{{u"13800000001", u"TYPE_RECEIVED_CALL", 61, 1700000000000},
                            {u"13800000002", u"TYPE_MISSED", 0, 1700000002000},
                            {u"13800000003", u"", 5, 1700000003000, -1, false, true}});
      AddContact(u"张", u"伟, \"小\"", u"13800000001");
      AddContact(u"O'Brien", u"=cmd", u"+86 138");
      AddContact(u"曾", u"", u"");
      std::unique_ptr<CDataView> view;
      if (c.type == DOC_SOURCE_SMS) view = Make<CVantyxSMSView>(0);
      if (c.type == DOC_SOURCE_CALL_LOG) view = Make<CVantyxCallLogView>(0);
      if (c.type == DOC_SOURCE_CONTACT) view = Make<CVantyxContactView>(0);
      m_dialogs = FakeDialogs();
      m_dialogs.port = m_commandPort.get();
      m_dialogs.exportChoice = {c.formatId, platform::Utf8ToUtf16(first), choice};
      // Removing the file first means a leftover from an earlier iteration cannot satisfy the
      // checks.
      std::filesystem::remove(first);
      ASSERT_EQ(view->OnExport(c.exportTitle, c.kind), S_OK);
      EXPECT_EQ(m_dialogs.messages,
                std::vector<std::u16string>{u"导出完成，已写入文件：\r\n" + platform::Utf8ToUtf16(first)});
      EXPECT_EQ(m_dialogs.types, std::vector<UINT>{DV_MB_ICONINFORMATION});

      // Empties the database so that the second export draws only on what was read back.
      ResetData();
      m_dialogs.messages.clear();
      m_dialogs.types.clear();
      m_dialogs.import = {c.formatId, platform::Utf8ToUtf16(first), TRUE};
      if (c.type == DOC_SOURCE_CONTACT) {
        // The view is held as CDataView. The contact view imports through ImportContacts, while
        // the SMS and call-log views are reached through CRecordView.
        static_cast<CVantyxContactView*>(view.get())->ImportContacts();
      } else {
        static_cast<CRecordView*>(view.get())->Import();
      }
      // A count of 3 with the information icon means none of the three records was skipped,
      // including the SMS with an empty direction and text.
      EXPECT_EQ(m_dialogs.messages, std::vector<std::u16string>{c.count});
      EXPECT_EQ(m_dialogs.types, std::vector<UINT>{DV_MB_ICONINFORMATION});

      m_dialogs.exportChoice = {c.formatId, platform::Utf8ToUtf16(second), choice};
      std::filesystem::remove(second);
      ASSERT_EQ(view->OnExport(c.exportTitle, c.kind), S_OK);
      // Equal bytes show that exporting, importing and exporting again loses nothing for these
      // records.
      EXPECT_EQ(ReadAll(second), ReadAll(first));
    }
  }
}

}  // namespace
}  // namespace views_test
