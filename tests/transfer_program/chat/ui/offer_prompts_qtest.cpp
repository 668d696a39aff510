// Choosing files goes through the kit's multi-select prompt; a refused file gets an error box.
#include <QApplication>
#include <QTest>

#include <fstream>

#include "tests/fakes/ui/fake_seams.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/chat/support/fake_worker_factory.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/chat/file_offer.h"
#include "transfer_program/chat/ui/offer_prompts.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

// Stands in for the chat window. File picking and refusal messages go through the kit's prompt
// helpers with no parent window. Both send methods report success without sending anything, so the
// only outside traffic the test sees is the prompt's.
class PromptOfferWindow : public IOfferWindow {
 public:
  explicit PromptOfferWindow(platform::ui::IPrompt& prompt) : m_prompt(prompt) {}
  std::optional<std::vector<std::u16string>> PickFiles() override { return PickFilesToSend(m_prompt, nullptr); }
  void ShowError(const std::u16string& text) override { ShowFileRefused(m_prompt, nullptr, text); }
  bool SendJson(const std::string&) override { return true; }
  bool SendStoredMessage(const std::string&) override { return true; }

 private:
  platform::ui::IPrompt& m_prompt;
};

}  // namespace

class OfferPromptsTest : public QObject {
  Q_OBJECT

 private slots:
  void chooseFilesThroughTheMultiSelectPrompt() {
    testing_support::TempRoot root;
    std::ofstream(root / "a.txt") << "abc";
    std::ofstream(root / "empty.txt");
    testing_support::FakePrompt prompt;
    // The fake prompt gets one file list for the file dialog and one OK for the error box that the
    // refused file raises.
    prompt.fileLists.push_back(
        std::vector<std::u16string>{Utf8ToWide(root / "a.txt"), Utf8ToWide(root / "empty.txt")});
    prompt.buttons.push_back(platform::ui::IDOK);

    JobTable jobs(std::make_shared<testing_support::FakeWorkerFactory>(),
                  std::make_shared<testing_support::RecordingWindow>());
    PromptOfferWindow window(prompt);
    CFileOffer offer(jobs, window, CHAT_PARTY{});
    // ChooseFiles reports success although one of the two files is refused.
    QVERIFY(offer.ChooseFiles());
    // Only a.txt becomes an outgoing job. The zero-byte empty.txt is turned away, which accounts
    // for the second prompt call below: an error-icon message box that names the file.
    QCOMPARE(jobs.Outgoing().size(), size_t(1));
    QCOMPARE(prompt.calls.size(), size_t(2));
    QCOMPARE(prompt.calls[0].kind, std::string("open files"));
    QCOMPARE(prompt.calls[1].kind, std::string("message"));
    QCOMPARE(prompt.calls[1].type, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
    QCOMPARE(WideToUtf8(prompt.calls[1].text), std::string("empty.txt, 或在其它地方正在被使用，或被损坏，或0字节。"));

    // No second file list is queued, so this pick comes back with nothing and ChooseFiles returns
    // false.
    QVERIFY(!offer.ChooseFiles());  // cancelled
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  OfferPromptsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "offer_prompts_qtest.moc"
