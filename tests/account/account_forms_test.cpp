/*
 * Tests the account form poster against local servers. It checks each form's URL-encoded body and
 * path, the exact request bytes including headers, the refusal of bad arguments, how a reply is
 * read and which messages are shown, and that an https scheme opens with a TLS handshake rather
 * than the form in plain text. The fixture points the web and sync form endpoints at a fake HTTP
 * server through ScopedEnv variables for its lifetime. Reply handling is driven through Login,
 * which posts the authenticate form, parses the reply and turns its result type into a short
 * outcome string.
 */
#include "common/account/account_forms.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "common/account/account_strings.h"
#include "account/http_result.h"
#include "account/server_message.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/loopback_listener.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using testing_support::FakeHttpRequest;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

using testing_support::ScopedEnv;

// Stands in for the message box. Each message is kept as UTF-8 text followed by " (error)" for the
// error icon or " (?)" for any other, so the shown boxes compare as strings.
class RecordingPrompt : public IAccountPrompt {
 public:
  void ShowMessage(const std::u16string& text, UINT icon) override {
    shown.push_back(platform::Utf16ToUtf8(text) + (icon == ACCOUNT_PROMPT_ERROR ? " (error)" : " (?)"));
  }
  std::vector<std::string> shown;
};

// Members are built in declaration order, so m_server exists and has its port before m_webPort and
// m_syncPort read it.
class AccountFormsTest : public testing::Test {
 protected:
  AccountFormsTest()
      : m_webHost("VANTYX_WEB_HOST", "127.0.0.1"),
        m_webScheme("VANTYX_WEB_SCHEME", "http"),
        m_webPort("VANTYX_WEB_PORT", std::to_string(m_server.Port())),
        m_syncHost("VANTYX_SYNC_HOST", "127.0.0.1"),
        m_syncScheme("VANTYX_SYNC_FORMS_SCHEME", "http"),
        m_syncPort("VANTYX_SYNC_FORMS_PORT", std::to_string(m_server.Port())) {}

  // A fresh, empty reply buffer; each caller expects InitData(0) to succeed.
  static ComPtr<CStreamBuffer> NewStream() {
    auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
    EXPECT_EQ(stream->InitData(0), S_OK);
    return stream;
  }

  testing_support::TempRoot m_root;
  FakeHttpServer m_server;
  ScopedEnv m_webHost, m_webScheme, m_webPort, m_syncHost, m_syncScheme, m_syncPort;
};

// Values with every character that a form body must not carry as it is.
const char16_t kAccount[] = u"a&b=c+d@example.cn";
const char16_t kPassword[] = u"p&w=d+ 1";
const char16_t kMacs[] = u"00-1A-2B-3C-4D-5E,00-1A-2B-3C-4D-5F";
const char16_t kFirstMac[] = u"00-1A-2B-3C-4D-5E";
const char16_t kName[] = u"\u5f20\u4e09\u4e30\u6ee1";  // four characters, twelve UTF-8 bytes
const char16_t kSerial[] = u"SN=1&2";

// Expected encodings of the values above: '&', '=', '+', '@' and ',' become %XX, a space becomes
// '+', and the name is its UTF-8 bytes written as %XX.
#define A "a%26b%3Dc%2Bd%40example.cn"
#define P "p%26w%3Dd%2B+1"
#define M "00-1A-2B-3C-4D-5E%2C00-1A-2B-3C-4D-5F"
#define N "%E5%BC%A0%E4%B8%89%E4%B8%B0%E6%BB%A1"

// Each case posts one form and checks the request the fake server recorded: its method, target
// path and body. The account and serial setting forms share /pc/setting and differ in their sn
// value. The space in "PC 1" travels as '+'.
TEST_F(AccountFormsTest, EachFormOnTheWire) {
  struct {
    ACCOUNT_FORM form;
    std::vector<const char16_t*> values;
    const char* path;
    const char* body;
  } cases[] = {
      {ACCOUNT_FORM_AUTHENTICATE, {kAccount, kPassword, kMacs}, "/pc/authenticate",
       "email=" A "&passwd=" P "&&macs=" M},
      {ACCOUNT_FORM_ADD_PC, {kAccount, kPassword, kFirstMac, kName}, "/pc/add_pc",
       "email=" A "&passwd=" P "&&macs=00-1A-2B-3C-4D-5E&name=" N},
      {ACCOUNT_FORM_REGISTER, {kAccount, kPassword, kPassword, kName, u"PC-1", kMacs, kSerial, u"zh_CN"},
       "/pc/register",
       "email=" A "&passwd=" P "&confirmPasswd=" P "&name=" N "&computerName=PC-1&macs=" M
       "&sn=SN%3D1%262&language=zh_CN"},
      {ACCOUNT_FORM_ACCOUNT_SETTING, {kAccount, kPassword, kName, u"PC 1", kMacs, u"000000"}, "/pc/setting",
       "email=" A "&passwd=" P "&name=" N "&computerName=PC+1&macs=" M "&sn=000000"},
      {ACCOUNT_FORM_SERIAL_SETTING, {kAccount, kPassword, kName, u"PC-1", kMacs, kSerial}, "/pc/setting",
       "email=" A "&passwd=" P "&name=" N "&computerName=PC-1&macs=" M "&sn=SN%3D1%262"},
      {ACCOUNT_FORM_MD_UNLINK, {kAccount, kPassword, u""}, "/pc/md_unlink", "email=" A "&passwd=" P "&did="},
      {ACCOUNT_FORM_SYNC_PC_ENABLE, {kAccount, kPassword, kMacs}, "/pc/sync_pc_enable",
       "email=" A "&passwd=" P "&&macs=" M},
      {ACCOUNT_FORM_SYNC_PC_DISABLE, {kAccount, kPassword, kMacs}, "/pc/sync_pc_disable",
       "email=" A "&passwd=" P "&&macs=" M},
      {ACCOUNT_FORM_DELETE_PC, {kAccount, kPassword, kFirstMac}, "/pc/delete_pc",
       "email=" A "&passwd=" P "&&macs=00-1A-2B-3C-4D-5E"},
  };
  // Every form gets the same nine-byte reply, "<result/>", and the length check below expects all
  // of it in the reply stream.
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "<result/>"));
  size_t sent = 0;
  for (const auto& c : cases) {
    auto reply = NewStream();
    // The poster is expected to return 1, rather than S_OK, for every form. The path names the
    // failing case.
    ASSERT_EQ(PostAccountForm(c.form, c.values.data(), DWORD(c.values.size()), reply.Get()), 1) << c.path;
    EXPECT_EQ(reply->GetLength(), 9u);
    // The request count rises by one per case, so back() is the request this form made.
    ASSERT_TRUE(m_server.WaitForRequests(++sent));
    const FakeHttpRequest r = m_server.Requests().back();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, c.path);
    EXPECT_EQ(r.body, c.body) << c.path;
  }
}

// A form as the header template lays it out: every line of the template in its order
// (Host where the client writes it), then the body.
#define FORM_REQUEST(path, refererPath, length, body)                                                           \
  "POST " path " HTTP/1.1\r\n"                                                                                  \
  "Host: 127.0.0.1\r\n"                                                                                         \
  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, " \
  "application/x-shockwave-flash, */*\r\n"                                                                      \
  "Referer: http://127.0.0.1" refererPath "\r\n"                                                                \
  "Accept-Language: zh-cn,en-us;q=0.5\r\n"                                                                      \
  "Content-Type: application/x-www-form-urlencoded\r\n"                                                         \
  "Proxy-Connection: Keep-Alive\r\n"                                                                            \
  "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"        \
  "Content-Length: " length "\r\n"                                                                              \
  "Pragma: no-cache\r\n"                                                                                        \
  "\r\n" body

// Compares the whole request as the listener received it with FORM_REQUEST, so header order and
// every header value count. The Content-Length values follow from the bodies; for authenticate, 6
// ("email=") + 26 (A) + 8 ("&passwd=") + 14 (P) + 7 ("&&macs=") + 37 (M) = 98.
TEST_F(AccountFormsTest, EachFormByteForByte) {
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(200, "<result/>");
  // For this test only, the recording listener replaces the fake server for both the web and sync
  // forms. The proxy variables set to "*" make the client connect to it directly.
  ScopedEnv webPort("VANTYX_WEB_PORT", std::to_string(listener.Port()));
  ScopedEnv syncPort("VANTYX_SYNC_FORMS_PORT", std::to_string(listener.Port()));
  ScopedEnv noProxy("no_proxy", "*");
  ScopedEnv noProxyUpper("NO_PROXY", "*");
  struct {
    ACCOUNT_FORM form;
    std::vector<const char16_t*> values;
    const char* request;
  } cases[] = {
      {ACCOUNT_FORM_AUTHENTICATE, {kAccount, kPassword, kMacs},
       FORM_REQUEST("/pc/authenticate", "/pc/authenticate", "98", "email=" A "&passwd=" P "&&macs=" M)},
      {ACCOUNT_FORM_ADD_PC, {kAccount, kPassword, kFirstMac, kName},
       FORM_REQUEST("/pc/add_pc", "/pc/add_pc", "120",
                    "email=" A "&passwd=" P "&&macs=00-1A-2B-3C-4D-5E&name=" N)},
      {ACCOUNT_FORM_REGISTER, {kAccount, kPassword, kPassword, kName, u"PC-1", kMacs, kSerial, u"zh_CN"},
       FORM_REQUEST("/pc/register", "/pc/register", "215",
                    "email=" A "&passwd=" P "&confirmPasswd=" P "&name=" N "&computerName=PC-1&macs=" M
                    "&sn=SN%3D1%262&language=zh_CN")},
      {ACCOUNT_FORM_ACCOUNT_SETTING, {kAccount, kPassword, kName, u"PC 1", kMacs, u"000000"},
       FORM_REQUEST("/pc/setting", "/pc/setting", "167",
                    "email=" A "&passwd=" P "&name=" N "&computerName=PC+1&macs=" M "&sn=000000")},
      {ACCOUNT_FORM_SERIAL_SETTING, {kAccount, kPassword, kName, u"PC-1", kMacs, kSerial},
       FORM_REQUEST("/pc/setting", "/pc/setting", "171",
                    "email=" A "&passwd=" P "&name=" N "&computerName=PC-1&macs=" M "&sn=SN%3D1%262")},
      {ACCOUNT_FORM_MD_UNLINK, {kAccount, kPassword, u""},
       FORM_REQUEST("/pc/md_unlink", "/pc/md_unlink", "59", "email=" A "&passwd=" P "&did=")},
      // The paths without a leading '/' go into the Referer as they are.
      {ACCOUNT_FORM_SYNC_PC_ENABLE, {kAccount, kPassword, kMacs},
       FORM_REQUEST("/pc/sync_pc_enable", "pc/sync_pc_enable", "98", "email=" A "&passwd=" P "&&macs=" M)},
      {ACCOUNT_FORM_SYNC_PC_DISABLE, {kAccount, kPassword, kMacs},
       FORM_REQUEST("/pc/sync_pc_disable", "pc/sync_pc_disable", "98", "email=" A "&passwd=" P "&&macs=" M)},
      {ACCOUNT_FORM_DELETE_PC, {kAccount, kPassword, kFirstMac},
       FORM_REQUEST("/pc/delete_pc", "pc/delete_pc", "78", "email=" A "&passwd=" P "&&macs=00-1A-2B-3C-4D-5E")},
  };
  size_t sent = 0;
  for (const auto& c : cases) {
    auto reply = NewStream();
    EXPECT_EQ(PostAccountForm(c.form, c.values.data(), DWORD(c.values.size()), reply.Get()), 1) << c.request;
    ASSERT_TRUE(listener.WaitForRequests(++sent));
    EXPECT_EQ(listener.Requests().back(), c.request);
  }
  listener.Stop();
}

#undef FORM_REQUEST

// Each call returns E_INVALIDARG before anything is sent. The four cases are a count below the
// form's three values, a null value, a null reply stream, and a form number outside the
// enumeration. The empty request list confirms that nothing reached the server.
TEST_F(AccountFormsTest, RefusedArguments) {
  const char16_t* three[] = {kAccount, kPassword, kMacs};
  const char16_t* withNull[] = {kAccount, nullptr, kMacs};
  auto reply = NewStream();
  EXPECT_EQ(PostAccountForm(ACCOUNT_FORM_AUTHENTICATE, three, 2, reply.Get()), E_INVALIDARG);
  EXPECT_EQ(PostAccountForm(ACCOUNT_FORM_AUTHENTICATE, withNull, 3, reply.Get()), E_INVALIDARG);
  EXPECT_EQ(PostAccountForm(ACCOUNT_FORM_AUTHENTICATE, three, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(PostAccountForm(ACCOUNT_FORM(99), three, 3, reply.Get()), E_INVALIDARG);
  EXPECT_TRUE(m_server.Requests().empty());
}

// The login form's handling of a reply: what the caller learns, and the boxes shown.
std::string Login(IAccountPrompt* prompt) {
  const char16_t* values[] = {kAccount, kPassword, kMacs};
  auto reply = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  reply->InitData(0);
  // Any failed post becomes "no reply", as the cases below expect: a non-200 status, a redirect,
  // an oversized reply, or a refused connection.
  if (FAILED(PostAccountForm(ACCOUNT_FORM_AUTHENTICATE, values, 3, reply.Get()))) return "no reply";
  auto result = ComPtr<CVantyxHttpResult>::Attach(new CVantyxHttpResult);
  // A reply the parser rejects is "unreadable": one that is not XML, an empty one, or one that
  // declares a DTD.
  if (FAILED(ParseHttpReply(reply.Get(), result.Get()))) return "unreadable";
  switch (result->GetResultType()) {
    case HttpResultType::Success:
      return "success";
    case HttpResultType::AddComputer:
      return "add computer";
    case HttpResultType::Error: {
      DWORD code = 0;
      if (FAILED(result->GetErrorCode(&code))) return "error without code";
      // Only an error reply that carries a code reaches ShowServerResultMessage, which returns
      // whether it showed a box. A code it has no text for, such as 999, shows nothing and yields
      // "error".
      return ShowServerResultMessage(prompt, code, LoadAccountString(IDS_LOGIN_FAILED)) ? "error shown" : "error";
    }
    case HttpResultType::Missing:
      return "no type";
    default:
      return "other";
  }
}

// A reply document with optional resultType and errorCode elements and a fixed memberName element.
// Null for either argument leaves that element out, which the "no resultType" case relies on.
std::string Reply(const char* type, const char* code) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result>";
  if (type) xml += std::string("<resultType>") + type + "</resultType>";
  if (code) xml += std::string("<errorCode>") + code + "</errorCode>";
  return xml + "<memberName>\xE5\xBC\xA0</memberName></result>";
}

// Each case queues one response, logs in once, and compares the outcome and the boxes shown. The
// result type matches regardless of case ("Success", "ADDCOMPUTER", "error" and "Error" all map),
// while a missing type and an unknown type give different outcomes.
TEST_F(AccountFormsTest, ReplyTable) {
  struct {
    const char* name;
    FakeHttpResponse response;
    const char* outcome;
    std::vector<std::string> shown;
  } cases[] = {
      {"Success in other case", FakeHttpResponse::WithStatus(200, Reply("Success", nullptr)), "success", {}},
      {"addComputer", FakeHttpResponse::WithStatus(200, Reply("ADDCOMPUTER", nullptr)), "add computer", {}},
      {"999 is silent", FakeHttpResponse::WithStatus(200, Reply("error", "999")), "error", {}},
      {"-1", FakeHttpResponse::WithStatus(200, Reply("Error", "-1")), "error shown",
       {"\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5 - \xE6\xB3\xA8\xE5\x86\x8C\xE6\x96\xB0\xE7\x94\xA8\xE6\x88"
        "\xB7\xE5\x87\xBA\xE9\x94\x99 \xEF\xBC\x81 (error)"}},
      {"500 in the reply", FakeHttpResponse::WithStatus(200, Reply("error", "500")), "error shown",
       {"\xE7\x99\xBB\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5 - \xE9\x9D\x9E\xE6\xB3\x95\xE7\x9A\x84\xE9\x82\xAE\xE7\xAE"
        "\xB1\xE5\x9C\xB0\xE5\x9D\x80\xE6\x88\x96\xE9\x94\x99\xE8\xAF\xAF\xE7\x9A\x84\xE5\xAF\x86\xE7\xA0\x81 "
        "\xEF\xBC\x81 (error)"}},
      {"no resultType", FakeHttpResponse::WithStatus(200, Reply(nullptr, "500")), "no type", {}},
      {"another type", FakeHttpResponse::WithStatus(200, Reply("maybe", nullptr)), "other", {}},
      {"not XML", FakeHttpResponse::WithStatus(200, "Service Unavailable"), "unreadable", {}},
      {"a DTD", FakeHttpResponse::WithStatus(200, "<!DOCTYPE result [<!ENTITY e \"success\">]><result><resultType>&e;</resultType></result>"),
       "unreadable", {}},
      {"empty", FakeHttpResponse::WithStatus(200, ""), "unreadable", {}},
      {"status 500", FakeHttpResponse::WithStatus(500, Reply("success", nullptr)), "no reply", {}},
      {"redirect not followed", FakeHttpResponse::Redirect("/pc/authenticate2"), "no reply", {}},
      {"over 1 MiB", FakeHttpResponse::WithStatus(200, Reply("success", nullptr) + std::string(1 << 20, ' ')),
       "no reply", {}},
      {"just 1 MiB", FakeHttpResponse::WithStatus(200, [] {
         // Pads the reply with spaces to exactly kAccountReplyMaxBytes, which is still accepted,
         // whereas the reply padded with a full 1 MiB of spaces is refused.
         std::string xml = Reply("success", nullptr);
         return xml + std::string(kAccountReplyMaxBytes - xml.size(), ' ');
       }()), "success", {}},
  };
  size_t sent = 0;
  for (auto& c : cases) {
    m_server.Enqueue(c.response);
    RecordingPrompt prompt;
    EXPECT_EQ(Login(&prompt), c.outcome) << c.name;
    EXPECT_EQ(prompt.shown, c.shown) << c.name;
    ++sent;
    EXPECT_EQ(m_server.Requests().size(), sent) << c.name;  // a redirect is not followed
  }
  m_server.Stop();  // refused
  RecordingPrompt prompt;
  // With the server stopped, the connection fails: "no reply", and no box.
  EXPECT_EQ(Login(&prompt), "no reply");
  EXPECT_TRUE(prompt.shown.empty());
}

// Points the web endpoint at a raw listener with the https scheme. The checks below require that
// the client's first bytes begin a handshake, that "passwd" never appears in them, and that the
// failed post leaves the reply empty.
TEST_F(AccountFormsTest, HttpsUnlessTheConfigurationSaysPlainHttp) {
  // A listener that keeps the first bytes of one connection, then hangs up.
  testing_support::LoopbackListener listener;
  ASSERT_NE(listener.Port(), 0);
  std::string received;
  // Accepts one connection and waits at most 20 seconds for data, so the test cannot hang on a
  // client that never writes. The thread is joined before `received` is read.
  std::thread peer([&] {
    const int fd = listener.Accept();
    if (fd < 0) return;
    if (listener.WaitReadable(fd, std::chrono::seconds(20))) {
      char buffer[4096];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) received.assign(buffer, size_t(n));
    }
    close(fd);
  });
  ScopedEnv scheme("VANTYX_WEB_SCHEME", "https");
  ScopedEnv port("VANTYX_WEB_PORT", std::to_string(listener.Port()));
  const char16_t* values[] = {kAccount, kPassword, kMacs};
  auto reply = NewStream();
  // A negative HRESULT: the handshake fails when the peer hangs up.
  EXPECT_LT(PostAccountForm(ACCOUNT_FORM_AUTHENTICATE, values, 3, reply.Get()), 0);
  peer.join();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(received.find("passwd"), std::string::npos);
  EXPECT_EQ(reply->GetLength(), 0u);
}

// Every code that has a message shows exactly one error box, with its text put in place of %1 in
// the given pattern. Codes without a message, a null prompt and a null pattern each return false.
// 0xFFFFFFFF, the "-1" of the reply table, has a message, while 0xFFFFFFFE has none.
TEST(ServerResultMessage, CodeTable) {
  struct {
    DWORD code;
    const char16_t* text;
  } cases[] = {
      {401, u"\u7528\u6237\u540d\u4e0d\u5b58\u5728"}, {402, u"\u7528\u6237\u5df2\u7ecf\u6ce8\u518c"},
      {403, u"\u9519\u8bef\u7684\u5bc6\u7801"},       {500, u"\u975e\u6cd5\u7684\u90ae\u7bb1\u5730\u5740\u6216\u9519\u8bef\u7684\u5bc6\u7801"},
      {501, u"\u60a8\u6dfb\u52a0\u7684\u7535\u8111\u5df2\u8d85\u8fc72\u53f0"}, {506, u"\u64cd\u4f5c\u5931\u8d25"},
      {507, u"\u540c\u6b65\u7535\u8111\u4e0d\u5f97\u5c11\u4e8e1\u53f0"}, {0xFFFFFFFFu, u"\u6ce8\u518c\u65b0\u7528\u6237\u51fa\u9519"},
  };
  for (const auto& c : cases) {
    RecordingPrompt prompt;
    EXPECT_TRUE(ShowServerResultMessage(&prompt, c.code, u"[%1]"));
    EXPECT_EQ(prompt.shown, std::vector<std::string>{"[" + platform::Utf16ToUtf8(c.text) + "] (error)"}) << c.code;
  }
  RecordingPrompt prompt;
  // Five codes with no text, including 0 and 200, show nothing, so prompt.shown stays empty across
  // the whole loop.
  for (DWORD code : {0u, 200u, 404u, 999u, 0xFFFFFFFEu}) EXPECT_FALSE(ShowServerResultMessage(&prompt, code, u"%1"));
  EXPECT_TRUE(prompt.shown.empty());
  EXPECT_FALSE(ShowServerResultMessage(nullptr, 401, u"%1"));
  EXPECT_FALSE(ShowServerResultMessage(&prompt, 401, nullptr));
}

}  // namespace
