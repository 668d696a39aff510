// A servlet reply of 10,000 SMS stored through the SMS handler's SaveFile (parse, index,
// store, flush, mark time) against parsing the same reply alone with jsoncpp, in one
// run, with the handler's parse step alone beside them. Prints the times and the ratio.
// Each timed pass stores into a new account, so the file grows as on a first
// synchronisation; each benchmark runs one untimed pass first, so the first to run does
// not grow the process's heap for the others.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "common/text/base64.h"
#include "common/vocabulary/record_fields.h"
#include "service_provider/sync/service_command_sms.h"
#include "service_provider/sync/sync_servlet.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/storage_session.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

constexpr int kMessages = 10000;

using BenchSession = testing_support::StorageSession;

std::string B64(const std::string& text) { return Base64Encode(text.data(), text.size()); }

std::string MakeReply() {
  std::string params;
  for (int i = 0; i < kMessages; ++i) {
    char time[32];
    std::snprintf(time, sizeof(time), "2013-08-%02d %02d:%02d:%02d", 1 + i / 86400, (i / 3600) % 24, (i / 60) % 60,
                  i % 60);
    const std::string n = std::to_string(i);
    if (i) params += ',';
    params += R"({"address":")" + B64("+86138" + n) + R"(","body":")" +
              B64("Message number " + n + ", a short text as phones send them. 你好") + R"(","displayName":")" +
              B64("联系人 " + n) + R"(","time":")" + time + R"(","type":)" + (i % 3 ? "1" : "2") + "}";
  }
  return R"([{"result":0},{"function":"sms","params":[)" + params + "]}]";
}

std::string g_folder;
std::string g_reply;
ComPtr<CServiceStorageManager> g_manager;
std::map<std::string, double> g_milliseconds;

void OpenDatabaseFile() {
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(g_folder).c_str(), &path);
  CreateDataBaseFile(path);
  g_manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  g_manager->InitData(path.c_str());
}

// A handler whose session holds a new account's storage: every pass stores into new
// records that grow the file, as an account's first synchronisation does.
class NewAccountPass {
 public:
  NewAccountPass() {
    static int s_accounts = 0;
    const std::u16string name = u"bench" + platform::Utf8ToUtf16(std::to_string(++s_accounts)) + u"@example.com";
    g_manager->Lock(6);
    g_manager->CreateStorage(name.c_str());
    g_manager->Unlock(6);
    g_manager->GetStorage(name.c_str(), 0, m_account.Put());
    m_session = ComPtr<IServicesProvider>::Attach(new BenchSession(m_account.Get()));
    m_handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandSMS::Create(m_session.Get()));
  }
  HRESULT SaveFile(CStreamBuffer* reply) { return static_cast<CServiceCommandSMS*>(m_handler.Get())->SaveFile(reply); }
  DWORD StoredCount() {
    ComPtr<IDataBase> database;
    m_account->Lock(4);
    m_account->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, database.Put(), 0);
    const DWORD count = database ? database->GetRecordCount() : 0;
    m_account->Unlock(4);
    return count;
  }

 private:
  ComPtr<IServiceStorage> m_account;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_handler;
};

void BM_SaveFile_Handler(benchmark::State& state) {
  CStreamBuffer reply;
  reply.InitData(DWORD(g_reply.size()));
  reply.Write(g_reply.data(), DWORD(g_reply.size()));
  if (FAILED(NewAccountPass().SaveFile(&reply))) state.SkipWithError("SaveFile");
  for (auto _ : state) {
    state.PauseTiming();
    auto pass = std::make_unique<NewAccountPass>();
    state.ResumeTiming();
    const HRESULT hr = pass->SaveFile(&reply);
    state.PauseTiming();
    if (FAILED(hr) || pass->StoredCount() != DWORD(kMessages)) state.SkipWithError("SaveFile");
    pass.reset();
    state.ResumeTiming();
  }
}

// The handler's parse step alone: the reply to records, nothing stored.
bool ParseStep() {
  std::vector<SYNC_SMS_ITEM> items;
  std::u16string mark;
  DWORD count = 0;
  const bool parsed = SUCCEEDED(ParseSmsReply(g_reply.data(), g_reply.size(), &items, &mark, &count)) &&
                      items.size() == size_t(kMessages);
  benchmark::DoNotOptimize(items);
  return parsed;
}

void BM_Parse_Handler(benchmark::State& state) {
  if (!ParseStep()) state.SkipWithError("parse");
  for (auto _ : state) {
    if (!ParseStep()) state.SkipWithError("parse");
  }
}

bool ParseJsonCpp(Json::CharReader* reader) {
  Json::Value root;
  std::string errors;
  const bool parsed = reader->parse(g_reply.data(), g_reply.data() + g_reply.size(), &root, &errors);
  benchmark::DoNotOptimize(root);
  return parsed;
}

void BM_Parse_JsonCpp(benchmark::State& state) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!ParseJsonCpp(reader.get())) state.SkipWithError("parse");
  for (auto _ : state) {
    if (!ParseJsonCpp(reader.get())) state.SkipWithError("parse");
  }
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      g_milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_SaveFile_Handler)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse_Handler)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse_JsonCpp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  g_folder = root.Path();
  benchmark::Initialize(&argc, argv);
  g_reply = MakeReply();
  OpenDatabaseFile();
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double handler = g_milliseconds["BM_SaveFile_Handler/iterations:3/real_time"];
  const double parse = g_milliseconds["BM_Parse_JsonCpp/iterations:3/real_time"];
  const double parseStep = g_milliseconds["BM_Parse_Handler/iterations:3/real_time"];
  std::printf("\nreply of %d SMS, %zu bytes\n%-28s %12s\n", kMessages, g_reply.size(), "step", "ms");
  std::printf("%-28s %12.1f\n%-28s %12.1f\n%-28s %12.1f\n%-28s %12.2f\n", "parse + store (handler)", handler,
              "parse step (handler)", parseStep, "parse alone (jsoncpp)", parse, "ratio", parse > 0 ? handler / parse : 0.0);
  g_manager = nullptr;
  benchmark::Shutdown();
  return 0;
}
