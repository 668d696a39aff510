// A servlet reply of 10,000 SMS stored through the SMS handler's SaveFile (parse, index,
// store, flush, mark time) against parsing the same reply alone with jsoncpp, with the
// handler's parse step alone beside them. The three sides alternate over the passes
// (bench/side_by_side.h); prints each one's median and range, and the ratios. Each timed
// pass stores into a new account, so the file grows as on a first synchronisation; each
// side runs one untimed pass first, so the first to run does not grow the process's heap
// for the others.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_accounts.h"
#include "bench/side_by_side.h"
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
bench::PassTable g_table;
constexpr const char* kCase = "reply of 10,000 SMS";

// A handler whose session holds a new account's storage: every pass stores into new
// records that grow the file, as an account's first synchronisation does.
class NewAccountPass {
 public:
  NewAccountPass() {
    m_account = bench::NewAccount(g_manager.Get());
    m_session = ComPtr<IServicesProvider>::Attach(new BenchSession(m_account.Get()));
    m_handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandSMS::Create(m_session.Get()));
  }
  HRESULT SaveFile(CStreamBuffer* reply) { return static_cast<CServiceCommandSMS*>(m_handler.Get())->SaveFile(reply); }
  DWORD StoredCount() {
    ComPtr<IDataBase> database;
    m_account->Lock(StorageLockMode::kReload);
    m_account->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, database.Put(), 0);
    const DWORD count = database ? database->GetRecordCount() : 0;
    m_account->Unlock(StorageLockMode::kReload);
    return count;
  }

 private:
  ComPtr<IServiceStorage> m_account;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_handler;
};

// One pass of the handler into a new account; the account's making is not timed.
double SaveFilePass(CStreamBuffer* reply, bool* ok) {
  auto pass = std::make_unique<NewAccountPass>();
  HRESULT hr = S_OK;
  const double ms = bench::Milliseconds([&] { hr = pass->SaveFile(reply); });
  *ok = *ok && SUCCEEDED(hr) && pass->StoredCount() == DWORD(kMessages);
  return ms;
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

bool ParseJsonCpp(Json::CharReader* reader) {
  Json::Value root;
  std::string errors;
  const bool parsed = reader->parse(g_reply.data(), g_reply.data() + g_reply.size(), &root, &errors);
  benchmark::DoNotOptimize(root);
  return parsed;
}

void BM_Handler_Against_JsonCpp(benchmark::State& state) {
  CStreamBuffer reply;
  reply.InitData(DWORD(g_reply.size()));
  reply.Write(g_reply.data(), DWORD(g_reply.size()));
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  bool ok = true;
  SaveFilePass(&reply, &ok);
  ok = ok && ParseStep() && ParseJsonCpp(reader.get());
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kCase, pass++,
                    {{"parse + store (handler)", [&] { return SaveFilePass(&reply, &ok); }},
                     {"parse step (handler)", [&] { return bench::Milliseconds([&] { ok = ParseStep() && ok; }); }},
                     {"parse alone (jsoncpp)",
                      [&] { return bench::Milliseconds([&] { ok = ParseJsonCpp(reader.get()) && ok; }); }}});
    state.SetIterationTime(g_table.Times(kCase, "parse + store (handler)").back() / 1000.0);
  }
  if (!ok) state.SkipWithError("SaveFile or parse");
}

}  // namespace

BENCHMARK(BM_Handler_Against_JsonCpp)->Iterations(bench::Passes())->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  g_folder = root.Path();
  benchmark::Initialize(&argc, argv);
  g_reply = MakeReply();
  g_manager = bench::OpenNewDataBaseFile(g_folder);
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("a reply of " + std::to_string(kMessages) + " SMS, " + std::to_string(g_reply.size()) +
                " bytes: the handler against jsoncpp");
  g_manager = nullptr;
  benchmark::Shutdown();
  return 0;
}
