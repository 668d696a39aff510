// Reading every item of a setting document the way an offer of files is read: the ids with
// GetFirstItem and GetNextItem, then each item's NAME and SIZE with keyed GetStringAt, for
// 1,000 and 8,000 items, against a reference on the same document through the same XML
// wrapper: the items selected once, each item's id, NAME and SIZE read below it. One run;
// prints every pair, its ratio and the store's time per item (which stays flat when reading
// grows with the number of items, and doubles with it when reading grows with its square).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "common/settings/out_text.h"
#include "common/settings/xml_smart_store.h"
#include "platform/base/convert.h"

namespace {

enum : DWORD { ID_FILE_ID = 1, ID_FILE_NAME = 2, ID_FILE_SIZE = 3 };

constexpr LPCWSTR kFile = u"protocol/command/Files/file[@id=\"%s\"]";
const SMART_STORE_KEY kKeys[] = {
    {ID_FILE_ID, nullptr, u"protocol/command/Files/file/@id", 0, VT_BSTR},
    {ID_FILE_NAME, kFile, u"NAME", 0, VT_BSTR},
    {ID_FILE_SIZE, kFile, u"SIZE", 0, VT_BSTR},
};

class COfferDocument : public CXMLSmartStore {
 public:
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    *rows = kKeys;
    return static_cast<DWORD>(std::size(kKeys));
  }
};

const int kCounts[] = {1000, 8000};
std::map<int, std::u16string> g_documents;
std::map<std::string, double> g_milliseconds;

std::u16string MakeDocument(int files) {
  std::string xml = R"(<protocol version="2"><command name="REQUEST" DeveiceName="phone"><Files note="n">)";
  for (int i = 0; i < files; ++i) {
    const std::string n = std::to_string(i);
    xml += "<file id=\"" + n + "\"><NAME>IMG_" + n + ".jpg</NAME><SIZE>" + std::to_string(100000 + i) +
           "</SIZE></file>";
  }
  xml += "</Files></command></protocol>";
  return platform::Utf8ToUtf16(xml);
}

// The store's way: the number of characters read, so that nothing is left out.
size_t ReadThroughStore(COfferDocument& store) {
  size_t read = 0;
  OutText id;
  for (BOOL more = store.GetFirstItem(ID_FILE_ID, nullptr, &id.pszText, &id.cchText); more;
       more = store.GetNextItem(&id.pszText, &id.cchText)) {
    OutText name, size;
    if (SUCCEEDED(store.GetStringAt(ID_FILE_NAME, nullptr, id.pszText, &name.pszText, &name.cchText))) read += name.cchText;
    if (SUCCEEDED(store.GetStringAt(ID_FILE_SIZE, nullptr, id.pszText, &size.pszText, &size.cchText))) read += size.cchText;
    read += id.cchText;
  }
  return read;
}

size_t ReadReference(const platform::XmlDocument& doc) {
  size_t read = 0;
  platform::XmlNodeList files;
  if (doc.SelectNodes(u"protocol/command/Files/file", &files) != S_OK) return 0;
  for (size_t i = 0; i < files.Length(); ++i) {
    const platform::XmlNode file = files.Item(i);
    std::u16string id;
    platform::XmlNode name, size;
    if (file.GetAttribute(u"id", &id) != S_OK) continue;
    if (file.SelectSingleNode(u"NAME", &name) == S_OK) read += name.Text().size();
    if (file.SelectSingleNode(u"SIZE", &size) == S_OK) read += size.Text().size();
    read += id.size();
  }
  return read;
}

template <class F>
double Milliseconds(F&& run, size_t* read) {
  const auto start = std::chrono::steady_clock::now();
  *read = run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration reads through the store and then the reference, so that a busy machine
// weighs on both alike; the best time of each counts. The documents are parsed beforehand.
void BM_StoreItems_Against_Reference(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  auto store = platform::ComPtr<COfferDocument>::Attach(new COfferDocument);
  platform::XmlDocument doc;
  if (store->LoadXml(g_documents[files].c_str()) != S_OK || doc.LoadXml(g_documents[files]) != S_OK) {
    state.SkipWithError("document does not load");
    return;
  }
  double bestStore = 1e300, bestReference = 1e300;
  size_t storeRead = 0, referenceRead = 0;
  for (auto _ : state) {
    const double s = Milliseconds([&] { return ReadThroughStore(*store); }, &storeRead);
    const double r = Milliseconds([&] { return ReadReference(doc); }, &referenceRead);
    bestStore = std::min(bestStore, s);
    bestReference = std::min(bestReference, r);
    state.SetIterationTime(s / 1000.0);
  }
  if (storeRead != referenceRead || storeRead == 0) state.SkipWithError("the store and the reference read apart");
  g_milliseconds["store " + std::to_string(files)] = bestStore;
  g_milliseconds["reference " + std::to_string(files)] = bestReference;
  state.counters["ratio"] = bestReference / bestStore;
}

}  // namespace

BENCHMARK(BM_StoreItems_Against_Reference)
    ->Arg(1000)
    ->Arg(8000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int files : kCounts) g_documents[files] = MakeDocument(files);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nbest of 5 passes each\n%-8s %12s %14s %10s %14s\n", "items", "store ms", "reference ms", "ratio",
              "store us/item");
  for (int files : kCounts) {
    const double store = g_milliseconds["store " + std::to_string(files)];
    const double reference = g_milliseconds["reference " + std::to_string(files)];
    std::printf("%-8d %12.2f %14.2f %10.2f %14.2f\n", files, store, reference, store > 0 ? reference / store : 0.0,
                store * 1000.0 / files);
  }
  benchmark::Shutdown();
  return 0;
}
