// The loopback peers of the run command, and its account tools (VANTYX_ROOT set):
//   fake_peers serve <account> <password>
//                                 every peer of the service and the two programs on
//                                 127.0.0.1: the sync server, the servlet, the account web
//                                 service, the sync service's forms (device list, pushes,
//                                 transfers), the messaging server and its file server.
//                                 Prints "<variable>=<port>" lines for the environment, then
//                                 "peers ready", then what the phone does; answers the
//                                 LOGIN of every account's session (each served at once),
//                                 relays the phone's SYNC_SMS, SYNC_CALLLOG
//                                 and SYNC_CONTACTS once the account is online, one after
//                                 another, and serves two messages, three calls and four
//                                 contacts; the account forms take the account with its
//                                 password, register new accounts and take those with
//                                 theirs too (the sync forms list the phone for them as
//                                 well); answers every ALIVE.
//                                 A phone on the loopback network (DemoLanPhone) announces
//                                 itself, offers two files to Parcelwing and keeps what is
//                                 pushed to it in <VANTYX_ROOT>/lan-phone. Runs until SIGTERM or
//                                 SIGINT, or until the process that started it ends.
//   fake_peers seed <account> <password>   makes the account through the storage library
//   fake_peers count-sms <account>         prints the account's number of SMS records
//   fake_peers open-data-window            marks the user's hive as Parcelwing's data
//                                          command does
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/db/database.h"
#include "common/interfaces/service_storage_interface.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/text/base64.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/reg/registry.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/fakes/fake_form_parts.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/fakes/fake_messaging_server.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/fakes/peers/demo_lan_phone.h"

namespace {

using platform::ComPtr;

const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

std::string LoginReply() {
  return kDeclaration +
         R"(<protocol version="2.0" uuid="n"><notifications><notification_command name="LOGIN" uuid="n" )"
         R"(version="1"><return>0</return></notification_command></notifications></protocol>)";
}

// The server's answer to each keep-alive: without data from the server for 60 s the service
// ends the session.
std::string AliveReply() {
  return kDeclaration +
         R"(<protocol version="2.0" uuid="a"><notifications><notification_command name="ALIVE" uuid="a" )"
         R"(version="1"><return>0</return></notification_command></notifications></protocol>)";
}

// The phone's request that the service synchronise one kind of record.
std::string SyncCommand(const std::string& name, const std::string& uuid) {
  return kDeclaration + R"(<protocol version="2.0" uuid=")" + uuid + R"("><commands><command name=")" + name +
         R"(" uuid=")" + uuid + R"("/></commands></protocol>)";
}

// Two messages from "+8613800000000": "hello" and "你好" (base64, as the servlet sends them), at
// 09:30 and 09:31 UTC on 12 December 2026 as millisecond counts, the unit the views show.
std::string SmsReply() {
  auto item = [](const char* time, const char* body) {
    return std::string(R"({"address":"Kzg2MTM4MDAwMDAwMDA=","body":")") + body +
           R"(","displayName":"","time":")" + time + R"(","type":1})";
  };
  return R"([{"result":0},{"function":"sms","params":[)" + item("1797067800000", "aGVsbG8=") + "," +
         item("1797067860000", "5L2g5aW9") + "]}]";
}

// Three calls with "+8613800000000" (张伟) and "+8613900000000" (李娜): received, made and
// missed, with their lengths in seconds, on 12 December 2026 as millisecond counts.
std::string CallLogReply() {
  auto item = [](const std::string& number, const std::string& name, int type, int duration, const char* time) {
    return R"({"number":")" + Base64Encode(number.data(), number.size()) + R"(","name":")" +
           Base64Encode(name.data(), name.size()) + R"(","duration":)" + std::to_string(duration) + R"(,"time":")" +
           time + R"(","type":)" + std::to_string(type) + "}";
  };
  return R"([{"result":0},{"function":"calllog","params":[)" +
         item("+8613800000000", "张伟", 1, 95, "1797066000000") + "," +
         item("+8613900000000", "李娜", 2, 312, "1797069600000") + "," +
         item("+8613900000000", "李娜", 3, 0, "1797073200000") + "]}]";
}

// Four contacts of the phone, each with its given name and a mobile number (number type 2).
std::string ContactsReply() {
  auto entry = [](const std::string& name, const std::string& mobile) {
    const std::string b64Name = Base64Encode(name.data(), name.size());
    const std::string type = "2";
    return R"({"displayname":")" + b64Name + R"(","params":[{"mimetype":6,"del":false,"value":{"GIVEN_NAME":")" +
           b64Name + R"("}},{"mimetype":5,"del":false,"value":{"NUMBER":")" +
           Base64Encode(mobile.data(), mobile.size()) + R"(","TYPE":")" + Base64Encode(type.data(), type.size()) +
           R"("}}]})";
  };
  return R"([{"result":0},{"version":1,"params":[)" + entry("张伟", "13800000000") + "," +
         entry("李娜", "13900000000") + "," + entry("王芳", "13700000000") + "," + entry("Alice", "13600000000") +
         "]}]";
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The kinds of record the servlet's requests ask for, in order ("SMS, call log, contacts"):
// the "function" of each request's data other than its login.
std::string SyncKinds(const std::vector<testing_support::FakeServletRequest>& requests) {
  static const std::map<std::string, std::string> kKinds = {
      {"sms", "SMS"}, {"calllog", "call log"}, {"contact", "contacts"}};
  std::string kinds;
  for (const testing_support::FakeServletRequest& request : requests) {
    const std::string* data = request.Field("data");
    if (!data) continue;
    const std::string key = "\"function\":\"";
    for (size_t at = data->find(key); at != std::string::npos; at = data->find(key, at + 1)) {
      const size_t begin = at + key.size();
      const std::string function = data->substr(begin, data->find('"', begin) - begin);
      if (function == "login") continue;
      const auto kind = kKinds.find(function);
      const std::string name = kind != kKinds.end() ? kind->second : function;
      if ((", " + kinds + ", ").find(", " + name + ", ") != std::string::npos) continue;
      if (!kinds.empty()) kinds += ", ";
      kinds += name;
    }
  }
  return kinds.empty() ? "nothing" : kinds;
}

// The name=value pairs of a form body or of a request target's query.
std::string FormValue(const std::string& encoded, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!testing_support::ParseTargetQuery("/?" + encoded, &pairs)) return {};
  for (const auto& [key, value] : pairs)
    if (key == name) return value;
  return {};
}

// The account web service's forms, over the demo account and every account registered
// while it runs. A registration of a new address with a password is accepted (an address
// already known gets the service's code 402, "user already registered"); any other form
// with a known account and its password is accepted (the PC is known, so no form asks to
// add it); anything else gets the service's code 500, "wrong e-mail address or password".
class AccountService {
 public:
  AccountService(const std::string& account, const std::string& password) { m_accounts[account] = password; }

  testing_support::FakeHttpResponse Answer(const testing_support::FakeHttpRequest& request) {
    const std::string email = FormValue(request.body, "email");
    const std::string password = FormValue(request.body, "passwd");
    const std::string path = testing_support::TargetPath(request.target);
    std::lock_guard<std::mutex> hold(m_lock);
    if (path == "/pc/register") {
      if (email.empty() || password.empty()) {
        Say("fake web service: refused a registration without an address or a password");
        return Error(500);
      }
      if (!m_accounts.emplace(email, password).second) {
        Say("fake web service: refused to register " + email + ", already registered");
        return Error(402);
      }
      Say("fake web service: registered " + email);
      return Reply("<resultType>success</resultType><errorCode>0</errorCode>");
    }
    const auto known = m_accounts.find(email);
    if (known == m_accounts.end() || known->second != password) {
      Say("fake web service: refused " + What(path) + " of " + (email.empty() ? "no address" : email) +
          ", wrong address or password");
      return Error(500);
    }
    Say("fake web service: took " + What(path) + " of " + email);
    return Reply("<resultType>success</resultType><errorCode>0</errorCode><computerName>vantyx-run</computerName>"
                 "<memberName>" + email + "</memberName><sn></sn><macs></macs>");
  }

  // The demo account or one registered here, with its password.
  bool Knows(const std::string& email, const std::string& password) {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto known = m_accounts.find(email);
    return known != m_accounts.end() && known->second == password;
  }

 private:
  // What a form asks for, in the run's words.
  static std::string What(const std::string& path) {
    static const std::map<std::string, std::string> kForms = {{"/pc/authenticate", "the login"},
                                                              {"/pc/add_pc", "the PC's addition"},
                                                              {"/pc/setting", "the settings"},
                                                              {"/pc/md_unlink", "a phone's unlinking"}};
    const auto form = kForms.find(path);
    return form != kForms.end() ? form->second : "the form " + path;
  }
  static testing_support::FakeHttpResponse Reply(const std::string& result) {
    return testing_support::FakeHttpResponse::WithStatus(200, kDeclaration + "<result>" + result + "</result>");
  }
  static testing_support::FakeHttpResponse Error(int code) {
    return Reply("<resultType>error</resultType><errorCode>" + std::to_string(code) + "</errorCode>");
  }

  std::mutex m_lock;
  std::map<std::string, std::string> m_accounts;  // address -> password
};

// A file pushed through the sync service: one line with its name, size and phone.
void TellUpload(const testing_support::FakeHttpRequest& request) {
  const std::string* type = request.Header("Content-Type");
  std::vector<testing_support::FakeFormPart> parts;
  if (!type || !testing_support::ParseMultipartBody(testing_support::MultipartBoundary(*type), request.body, &parts)) {
    Say("fake sync service: an upload it could not read");
    return;
  }
  std::string phone, name, bytes;
  for (const testing_support::FakeFormPart& part : parts) {
    if (part.name == "id") phone = part.data;
    if (!part.hasFileName) continue;
    name = FormValue("n=" + part.fileName, "n");
    bytes = std::to_string(part.data.size());
  }
  Say("fake sync service: took " + name + " (" + bytes + " bytes) for the account's phone " + phone +
      " (an offline push)");
}

// The sync service's forms and transfers: the phone list of the demo account, and of each
// account the web service registered, holds one Android phone, "小米 手机"; a push through
// the service is told, other transfers are taken without a word.
testing_support::FakeHttpResponse SyncForm(const testing_support::FakeHttpRequest& request, AccountService& accounts) {
  const std::string path = testing_support::TargetPath(request.target);
  if (path == "/pc/file/upload") TellUpload(request);
  if (path != "/pc/mobileDevice") return testing_support::FakeHttpResponse::WithStatus(200);
  const std::string query = request.target.substr(request.target.find('?') + 1);
  if (!accounts.Knows(FormValue(query, "username"), FormValue(query, "passwd")))
    return testing_support::FakeHttpResponse::WithStatus(200, "[]");
  const std::string name = "小米 手机";
  return testing_support::FakeHttpResponse::WithStatus(
      200, R"([{"id":1,"userid":"1","devicename":")" + Base64Encode(name.data(), name.size()) +
               R"(","devicetype":"android","deviceid":"864290031245507"}])");
}

// True once SIGTERM or SIGINT arrived or the parent ended, after waiting at most `ms`.
bool StopRequested(int signalFd, pid_t parent, int ms) {
  pollfd p{signalFd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0 || ::getppid() != parent;
}

int Serve(const std::string& account, const std::string& password) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);

  testing_support::FakeSyncServer sync;
  // Each account the service holds keeps a session of its own: a registered one beside the
  // demo account's.
  sync.ServeConnectionsAtOnce();
  testing_support::FakeServlet servlet;
  testing_support::FakeSyncReply login;
  login.bytes = LoginReply();
  for (int n = 0; n < 100; ++n) sync.ScriptReply("LOGIN", login);
  sync.AnswerEvery("ALIVE", testing_support::FakeSyncReply{AliveReply()});
  AccountService accounts(account, password);
  testing_support::FakeHttpServer web;
  web.SetResponder([&](const testing_support::FakeHttpRequest& r) { return accounts.Answer(r); });
  testing_support::FakeHttpServer forms;
  forms.SetResponder([&](const testing_support::FakeHttpRequest& r) { return SyncForm(r, accounts); });
  testing_support::FakeMessagingServer messaging;
  testing_support::FakeFileServer files;
  Say("VANTYX_SYNC_SESSION_PORT=" + std::to_string(sync.Port()));
  Say("VANTYX_SERVLET_PORT=" + std::to_string(servlet.Port()));
  Say("VANTYX_WEB_PORT=" + std::to_string(web.Port()));
  for (const char* name : {"VANTYX_SYNC_FORMS_PORT", "VANTYX_SYNC_WEB_PORT", "VANTYX_SYNC_UPLOAD_PORT"})
    Say(std::string(name) + "=" + std::to_string(forms.Port()));
  Say("VANTYX_IM_PORT=" + std::to_string(messaging.Port()));
  Say("VANTYX_IM_FILE_PORT=" + std::to_string(files.Port()));
  Say("peers ready");
  const char* root = std::getenv("VANTYX_ROOT");
  testing_support::DemoLanPhone phone(std::string(root ? root : ".") + "/lan-phone", Say);
  phone.Start();

  // Once the account is online the phone asks for one synchronisation after another, each
  // when the servlet has answered the one before, so every answer meets its own request.
  const struct {
    const char* command;
    std::string reply;
    const char* asked;
    const char* sent;
  } passes[] = {
      {"SYNC_SMS", SmsReply(), "an SMS", "the phone's two SMS"},
      {"SYNC_CALLLOG", CallLogReply(), "a call-log", "the phone's three calls"},
      {"SYNC_CONTACTS", ContactsReply(), "a contact", "the phone's four contacts"},
  };
  const pid_t parent = ::getppid();
  bool loggedIn = false;
  size_t asked = 0, served = 0;
  // Requests the PC makes of its own (立即同步), after the phone's passes: told in one line
  // once the servlet has heard nothing new for a second.
  size_t told = std::size(passes), heard = std::size(passes);
  auto lastHeard = std::chrono::steady_clock::now();
  while (!StopRequested(signalFd, parent, 200)) {
    if (served == std::size(passes)) {
      const std::vector<testing_support::FakeServletRequest> requests = servlet.Requests();
      if (requests.size() > heard) {
        heard = requests.size();
        lastHeard = std::chrono::steady_clock::now();
      } else if (heard > told && std::chrono::steady_clock::now() - lastHeard >= std::chrono::seconds(1)) {
        Say("fake servlet: the PC asked for a synchronisation (" +
            SyncKinds(std::vector<testing_support::FakeServletRequest>(requests.begin() + told,
                                                                      requests.begin() + heard)) +
            "); it had nothing new to send");
        told = heard;
      }
    }
    if (!loggedIn && sync.WaitForDocuments(1, std::chrono::milliseconds(0))) loggedIn = true;
    if (asked > served && servlet.WaitForRequests(asked, std::chrono::milliseconds(0))) {
      Say(std::string("fake servlet: sent ") + passes[served].sent);
      ++served;
    }
    if (loggedIn && asked == served && asked < std::size(passes)) {
      Say(std::string(asked == 0 ? "fake sync server: the account logged in; " : "fake sync server: ") +
          "the phone asks for " + passes[asked].asked + " synchronisation");
      servlet.EnqueueJson(passes[asked].reply);
      testing_support::FakeSyncReply command;
      std::string uuid = "s";
      uuid += std::to_string(asked + 1);
      command.bytes = SyncCommand(passes[asked].command, uuid);
      sync.Push(command);
      ++asked;
    }
  }
  phone.Stop();
  files.Stop();
  messaging.Stop();
  forms.Stop();
  web.Stop();
  servlet.Stop();
  sync.Stop();
  return 0;
}

int Seed(const char* account, const char* password) {
  const std::u16string name = platform::Utf8ToUtf16(account), pw = platform::Utf8ToUtf16(password);
  const HRESULT hr = ServiceStorageCreateStorage(name.c_str(), pw.c_str(), u"", name.c_str(), u"vantyx-run", u"",
                                                 u"", pw.c_str());
  CallServiceStorageUninitialize();
  if (FAILED(hr)) {
    std::fprintf(stderr, "fake_peers: the account could not be made (0x%08x)\n", unsigned(hr));
    return 1;
  }
  Say(std::string("account ") + account + " made through the storage library");
  return 0;
}

int CountSms(const char* account) {
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return 1;
  const LONG rc = CallServiceStorageInitialize(folder);
  delete[] folder;
  IServiceStorageManager* raw = nullptr;
  if (rc != 0 || CallServiciceStorageGetManager(&raw) != 0 || !raw) return 1;
  DWORD count = 0;
  {
    auto manager = ComPtr<IServiceStorageManager>::Attach(raw);
    IServiceStorage* storage = nullptr;
    if (SUCCEEDED(manager->GetStorage(platform::Utf8ToUtf16(account).c_str(), 0, &storage)) && storage) {
      auto held = ComPtr<IServiceStorage>::Attach(storage);
      if (SUCCEEDED(held->Lock(StorageLockMode::kReload))) {
        IDataBase* database = nullptr;
        if (held->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, &database, 0) && database) {
          count = database->GetRecordCount();
          database->Release();
        }
        held->Unlock(StorageLockMode::kReload);
      }
    }
  }
  CallServiceStorageUninitialize();
  Say(std::to_string(count));
  return 0;
}

// What Parcelwing's data-window command leaves in the user's hive: the next direct start
// of Orbeam opens its window instead of handing over.
int OpenDataWindow() {
  using namespace platform;
  RegistryKey key;
  if (RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\岚屿坊\\Login", KEY_WRITE, &key) !=
          static_cast<LONG>(ERROR_SUCCESS) ||
      key.SetString(u"IsStartNew", u"N") != static_cast<LONG>(ERROR_SUCCESS))
    return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "serve") == 0) return Serve(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "seed") == 0) return Seed(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "count-sms") == 0) return CountSms(argv[2]);
  if (argc == 2 && std::strcmp(argv[1], "open-data-window") == 0) return OpenDataWindow();
  std::fprintf(stderr,
               "usage: fake_peers serve <account> <password> | seed <account> <password> | count-sms <account> | "
               "open-data-window\n");
  return 2;
}
