/*
 * Turns a CSVImportReport into the text of the box that ends an import, along with a warning flag.
 * After the count line come the file problem, then the left-out lines with the number and reason
 * of each, then the unknown columns. A blank line separates each section.
 */
#include "main_program/csv/import_result.h"

#include "platform/base/format.h"

namespace {

const char16_t* EncodingName(DWORD encoding) {
  switch (encoding) {
    case CSV_ENCODING_UTF8:
      return u"UTF-8";
    case CSV_ENCODING_UTF16:
      return u"UTF-16";
    case CSV_ENCODING_UTF16BE:
      return u"UTF-16BE";
    case CSV_ENCODING_BIG5:
      return u"Big5";
    case CSV_ENCODING_WESTERN:
      return u"Windows-1252";
    default:
      return u"ANSI";
  }
}

// Only the bad-bytes reason depends on the report: it names the encoding the file was read as, and
// any encoding outside the named ones is called ANSI.
std::u16string LineProblemText(CSVLineProblem problem, const CSVImportReport& report) {
  switch (problem) {
    case CSV_LINE_BAD_BYTES:
      return platform::Format(u"有不是%s编码的字节", EncodingName(report.dwEncoding));
    case CSV_LINE_NO_TIME:
      return u"没有时间";
    case CSV_LINE_BAD_DURATION:
      return u"通话时长无法识别";
    case CSV_LINE_DUPLICATE:
      return u"与已有记录重复";
    case CSV_LINE_ZERO:
      return u"有空字符";
    case CSV_LINE_CUT:
      return u"记录在文件末尾被截断，引号没有结束";
    case CSV_LINE_STRAY_QUOTE:
      return u"引号的位置不对";
    case CSV_LINE_OPEN_QUOTE:
      return u"引号没有结束";
    case CSV_LINE_SHORT:
      return u"字段比标题行少";
    case CSV_LINE_BAD_TIME:
      return u"时间无法识别";
    case CSV_LINE_BAD_KIND:
      return u"类型无法识别";
  }
  return u"";
}

const char16_t* FileProblemText(CSVFileProblem problem) {
  switch (problem) {
    case CSV_FILE_OK:
      return nullptr;
    case CSV_FILE_UNREADABLE:
      return u"无法读取该文件。";
    case CSV_FILE_TOO_LARGE:
      return u"文件太大，无法导入。";
    case CSV_FILE_EMPTY:
      return u"文件中没有内容。";
    case CSV_FILE_NO_HEADER:
      return u"文件的第一行不是可以读取的标题行。";
    case CSV_FILE_NO_KNOWN_COLUMN:
      return u"标题行中没有该格式的列名。";
    case CSV_FILE_OTHER_SEPARATOR:
      // This text has two %s slots, which ImportResultText fills with the file's separator and
      // then the format's; the other texts are returned as they are.
      return u"标题行的列是用%s分隔的，该格式的列要用%s分隔。";
    case CSV_FILE_UNKNOWN_ENCODING:
      return u"文件中的文字不是ANSI（GBK）编码的，也不是UTF-8、UTF-16、Big5或Windows-1252编码的。"
             u"请把文件另存为UTF-8编码后再导入。";
  }
  return nullptr;
}

// A separator other than comma, semicolon or tab is shown quoted as it stands, so "|" becomes “|”.
std::u16string SeparatorName(const std::u16string& separator) {
  if (separator == u",") return u"逗号";
  if (separator == u";") return u"分号";
  if (separator == u"\t") return u"制表符";
  return platform::Format(u"“%s”", separator);
}

}  // namespace

CSVImportResultText ImportResultText(const std::u16string& countLine, const CSVImportReport& report) {
  CSVImportResultText result;
  result.strText = countLine;
  if (const char16_t* file = FileProblemText(report.fileProblem)) {
    result.strText += u"\r\n\r\n";
    result.strText +=
        report.fileProblem == CSV_FILE_OTHER_SEPARATOR
            ? platform::Format(file, SeparatorName(report.strFileSeparator), SeparatorName(report.strFormatSeparator))
            : std::u16string(file);
    result.bWarning = true;
  }
  if (report.cLeftOut > 0) {
    result.strText += platform::Format(u"\r\n\r\n有%u行没有导入：", UINT(report.cLeftOut));
    for (const CSVLeftOutLine& line : report.firstLeftOut)
      result.strText += platform::Format(u"\r\n第%u行：%s", UINT(line.nLine), LineProblemText(line.problem, report));
    // When cLeftOut counts more lines than are listed, an ellipsis marks the rest; for example, 40
    // left out with 10 listed ends in "……".
    if (report.cLeftOut > report.firstLeftOut.size()) result.strText += u"\r\n……";
    result.bWarning = true;
  }
  // Unknown columns are joined with the enumeration comma "、", and they do not set bWarning on
  // their own.
  if (!report.unknownColumns.empty()) {
    std::u16string names;
    for (const std::u16string& name : report.unknownColumns) names += (names.empty() ? u"" : u"、") + name;
    result.strText += platform::Format(u"\r\n\r\n这些列不属于该格式，没有导入：%s", names);
  }
  return result;
}
