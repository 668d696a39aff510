/*
 * Tests the shared-file list window against a ShareListModel that is fed hand-built server
 * answers. A Sender records every JSON request, and a Jobs fake collects receive jobs. Each test
 * calls OnFileRecords to open the window, passes answers to OnSharedFileAnswer, then reads rows,
 * cell colours, column widths and buttons back through the window. Ticked rows become jobs when
 * the dialog is accepted; reject hides the window and empties both the table and the model's
 * items.
 */
#include "transfer_program/chat/ui/share_file_wnd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTableWidget>
#include <string>
#include <vector>

#include "common/text/base64.h"
#include "tests/platform/ui/support/screenshot.h"

namespace {

// Keeps every request text in order and always returns 0.
class Sender : public IJsonSender {
 public:
  int SendJson(const std::string& text) override {
    texts.push_back(text);
    return 0;
  }
  std::vector<std::string> texts;
};

// Jobs fake. HasReceiveJob matches on md5 alone. File numbers count up from 0, so the second
// ticked file gets jobId 1.
class Jobs : public ISharedFileJobs {
 public:
  void ClearFileLists() override {}
  bool HasReceiveJob(const std::string& md5) const override {
    for (const FileJob& job : jobs)
      if (job.md5 == md5) return true;
    return false;
  }
  int32_t TakeFileNumber() override { return counter++; }
  void AddReceiveJob(FileJob job, SharedFileArrival) override { jobs.push_back(std::move(job)); }
  void ShowReceivedFiles() override {}
  std::vector<FileJob> jobs;
  int32_t counter = 0;
};

// Builds one file record of an answer. The name is base64-encoded, the length is 20480*n+17, the
// md5 is "m" followed by n, and clt is ct plus days*86400. For n=2 the length is 40977, as column
// 2 of row 2 shows. For n=3 with days 9, column 3 shows 9.
std::string File(const std::string& name, int n, int days) {
  const std::string b64 = Base64Encode(name.data(), name.size());
  return "{\"appcode\":\"a\",\"filename\":\"" + b64 + "\",\"length\":\"" + std::to_string(20480 * n + 17) +
         "\",\"uuid\":\"u\",\"md5\":\"m" + std::to_string(n) + "\",\"ct\":\"1700000000\",\"clt\":\"" +
         std::to_string(1700000000 + days * 86400) + "\"}";
}

TEST(ShareFileWnd, ListsTheFilesOnAlternatingRowsAndTicksBecomeJobs) {
  Sender sender;
  Jobs jobs;
  ShareListModel model(sender, jobs, u"42");
  CShareFileWnd window(model);
  model.OnFileRecords();
  ASSERT_TRUE(window.isVisible());
  // The second name holds markup, to check that cells show it as plain text.
  const char* names[] = {"季度报告.pdf", "照片 <b>001</b>.jpg", "会议纪要.docx", "设计图.png", "日志.txt", "合同扫描件.pdf"};
  std::string files;
  for (int n = 0; n < 6; ++n) files += std::string(n ? "," : "") + File(names[n], n, n * 3);
  // The answer's count is 16 while only six records arrive. The total label shows the count, and
  // Next stays enabled.
  model.OnSharedFileAnswer("{\"count\":16,\"files\":[" + files + "]}");

  QTableWidget* list = window.List();
  ASSERT_EQ(list->rowCount(), 6);
  EXPECT_EQ(window.TotalText(), QStringLiteral("总数： 16"));
  EXPECT_EQ(list->item(1, 1)->text(), QStringLiteral("照片 <b>001</b>.jpg"));  // plain text
  EXPECT_EQ(list->item(2, 2)->text(), QStringLiteral("40977"));
  EXPECT_EQ(list->item(3, 3)->text(), QStringLiteral("9"));
  // Row colours alternate by row across every column: even rows white, odd rows light green.
  EXPECT_EQ(list->item(0, 0)->background().color(), QColor(Qt::white));
  EXPECT_EQ(list->item(1, 2)->background().color(), QColor(212, 242, 231));
  EXPECT_EQ(list->item(2, 0)->background().color(), QColor(Qt::white));
  // The name column takes half the table's width.
  EXPECT_EQ(list->columnWidth(1), list->width() / 2);
  EXPECT_TRUE(window.NextEnabled());

  list->item(1, 0)->setCheckState(Qt::Checked);
  list->item(4, 0)->setCheckState(Qt::Checked);
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&window, "chat_share_file_wnd", &why)) << why;

  // Accept turns the ticked rows 1 and 4 into jobs in row order, numbered 0 and 1 by
  // TakeFileNumber.
  window.accept();
  EXPECT_FALSE(window.isVisible());
  ASSERT_EQ(jobs.jobs.size(), 2u);
  EXPECT_EQ(jobs.jobs[0].fileName, "照片 <b>001</b>.jpg");
  EXPECT_EQ(jobs.jobs[1].jobId, 1);
}

// A page of the server (10 files) shows whole: no scroll bar hides a row or the days column.
TEST(ShareFileWnd, AFullPageShowsEveryRowAndColumn) {
  Sender sender;
  Jobs jobs;
  ShareListModel model(sender, jobs, u"42");
  CShareFileWnd window(model);
  model.OnFileRecords();
  std::string files;
  for (int n = 0; n < 10; ++n) files += std::string(n ? "," : "") + File("第" + std::to_string(n) + "季度报告.pdf", n, n);
  model.OnSharedFileAnswer("{\"count\":25,\"files\":[" + files + "]}");
  // Lets the pending layout run before the scroll bars' visibility is read.
  QCoreApplication::processEvents();
  QTableWidget* list = window.List();
  ASSERT_EQ(list->rowCount(), 10);
  EXPECT_FALSE(list->verticalScrollBar()->isVisible());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&window, "chat_share_file_wnd_full_page", &why)) << why;

  // An appended page scrolls down only: the name column makes room for the bar.
  model.OnNextPage();
  // The second page's records start at n=10, and the comma goes before every record but the first.
  files.clear();
  for (int n = 10; n < 15; ++n) files += std::string(n > 10 ? "," : "") + File("第" + std::to_string(n) + "季度报告.pdf", n, n);
  model.OnSharedFileAnswer("{\"count\":25,\"files\":[" + files + "]}");
  QCoreApplication::processEvents();
  ASSERT_EQ(list->rowCount(), 15);
  // Fifteen rows no longer fit, so only the vertical bar appears and the horizontal one stays
  // hidden.
  EXPECT_TRUE(list->verticalScrollBar()->isVisible());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(testing_support::SaveScreenshot(&window, "chat_share_file_wnd_appended", &why)) << why;
}

// One record out of a count of 5. After OnNextPage the Next button is disabled, and only one
// request has been recorded in all.
TEST(ShareFileWnd, NextPageDisablesItsButtonAtTheEndAndCancelEmptiesTheList) {
  Sender sender;
  Jobs jobs;
  ShareListModel model(sender, jobs, u"42");
  CShareFileWnd window(model);
  model.OnFileRecords();
  model.OnSharedFileAnswer("{\"count\":5,\"files\":[" + File("一.txt", 1, 1) + "]}");
  model.OnNextPage();
  EXPECT_FALSE(window.NextEnabled());
  EXPECT_EQ(sender.texts.size(), 1u);
  // Reject both hides the window and clears the table and the model's items.
  window.reject();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(window.List()->rowCount(), 0);
  EXPECT_TRUE(model.Items().empty());
}

}  // namespace
