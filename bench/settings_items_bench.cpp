// Reading every item of a setting document the way an offer of files is read: the ids with
// GetFirstItem and GetNextItem, then each item's NAME and SIZE with keyed GetStringAt, for
// 1,000 and 8,000 items, against a reference on the same document through the same XML
// wrapper: the items selected once, each item's id, NAME and SIZE read below it. The two
// sides alternate over the passes (bench/side_by_side.h); prints each one's median and
// range, their ratio and the store's time per item (which stays flat when reading grows
// with the number of items, and doubles with it when reading grows with its square).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>

#include "bench/side_by_side.h"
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
bench::PassTable g_table;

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

std::string CaseName(int files) { return std::to_string(files) + " items"; }

// The documents are parsed beforehand.
void BM_StoreItems_Against_Reference(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  auto store = platform::ComPtr<COfferDocument>::Attach(new COfferDocument);
  platform::XmlDocument doc;
  if (store->LoadXml(g_documents[files].c_str()) != S_OK || doc.LoadXml(g_documents[files]) != S_OK) {
    state.SkipWithError("document does not load");
    return;
  }
  size_t storeRead = 0, referenceRead = 0;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(CaseName(files), pass++,
                    {{"store", [&] { return bench::Milliseconds([&] { storeRead = ReadThroughStore(*store); }); }},
                     {"reference", [&] { return bench::Milliseconds([&] { referenceRead = ReadReference(doc); }); }}});
    state.SetIterationTime(g_table.Times(CaseName(files), "store").back() / 1000.0);
  }
  if (storeRead != referenceRead || storeRead == 0) state.SkipWithError("the store and the reference read apart");
}

}  // namespace

BENCHMARK(BM_StoreItems_Against_Reference)
    ->Arg(1000)
    ->Arg(8000)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int files : kCounts) g_documents[files] = MakeDocument(files);
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("reading an offer's items through the store against the reference");
  std::printf("\n%-14s %14s\n", "items", "store us/item");
  for (int files : kCounts)
    std::printf("%-14d %14.2f\n", files, g_table.MedianMs(CaseName(files), "store") * 1000.0 / files);
  benchmark::Shutdown();
  return 0;
}
