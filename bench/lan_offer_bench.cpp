// Reading an offer of 8,192 files, the most one offer may name, each name 255 bytes of
// UTF-8 as a file system's longest: ReadFileRequest over a REQUEST loaded beforehand (a
// fresh document each pass, so that no table of its items is left from the pass before).
// The store reads each file's NAME and SIZE by walking the item ("member walk"); the same
// store with the two member paths written so that they run as XPath ("member by path",
// how every member was read before) is the reference. The sides alternate over the passes
// (bench/side_by_side.h); prints each one's median and range and their ratio.
//
// Building an offer of as many files (AppendOfferedFile over a REQUEST made from its
// template, a fresh one each pass, with the same names): each file's item is appended and
// then its NAME and SIZE set through the item's key. The store keeps its table of the items
// across its own appends ("index kept"); the reference is the same store with the item path
// of NAME and SIZE written so that the table never takes it ("item by path"), so each set
// runs the path over every earlier file, as each set did after an append dropped the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/side_by_side.h"
#include "platform/base/convert.h"
#include "platform/base/unknown.h"
#include "platform/res/string_table.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/lan_documents.h"
#include "transfer_program/lan/lan_service_protocol.h"

namespace {

constexpr size_t kFiles = kMaxOfferedFiles;
std::string g_request;
bench::PassTable g_table;

// The program's REQUEST document with NAME and SIZE read through "NAME[1]" and "SIZE[1]",
// which select what "NAME" and "SIZE" select but are left to XPath.
class CPathMembersProtocol : public CServiceProtocolV2 {
 public:
  CPathMembersProtocol() {
    const SMART_STORE_KEY* rows = nullptr;
    const DWORD count = CServiceProtocolV2::GetKeyTable(&rows);
    m_rows.assign(rows, rows + count);
    for (SMART_STORE_KEY& row : m_rows) {
      if (row.dwId == PROTOCOL_FILE_NAME) row.pwszNodePath = u"NAME[1]";
      if (row.dwId == PROTOCOL_FILE_SIZE) row.pwszNodePath = u"SIZE[1]";
    }
  }
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    if (rows) *rows = m_rows.data();
    return static_cast<DWORD>(m_rows.size());
  }

 private:
  std::vector<SMART_STORE_KEY> m_rows;
};

// The program's REQUEST document with the item path of NAME and SIZE spaced out
// ("[@id = ...]"): it selects what the program's path selects, but is left to XPath.
class CPathItemsProtocol : public CServiceProtocolV2 {
 public:
  CPathItemsProtocol() {
    const SMART_STORE_KEY* rows = nullptr;
    const DWORD count = CServiceProtocolV2::GetKeyTable(&rows);
    m_rows.assign(rows, rows + count);
    for (SMART_STORE_KEY& row : m_rows) {
      if (row.dwId == PROTOCOL_FILE_NAME || row.dwId == PROTOCOL_FILE_SIZE)
        row.pwszListPath = u"protocol/command/Files/file[@id = \"%s\"]";
    }
  }
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    if (rows) *rows = m_rows.data();
    return static_cast<DWORD>(m_rows.size());
  }

 private:
  std::vector<SMART_STORE_KEY> m_rows;
};

struct BuiltFile {
  std::u16string id, name;
};
std::vector<BuiltFile> g_built;

std::string MakeRequest() {
  const std::string filler(231, 'p');
  std::vector<testing_support::OfferedFile> files;
  for (size_t i = 1; i <= kFiles; ++i) {
    const std::string n = std::to_string(i);
    files.push_back({n, "IMG_" + std::string(5 - n.size(), '0') + n + filler + "&amp;&lt;&gt;&apos;&quot;\xE7\x85\xA7\xE7\x89\x87.jpg",
                     "2048"});
  }
  return testing_support::PhoneRequest("Mi", files);
}

// One pass of a side: the document is loaded outside the time. The files read, 0 on failure.
template <class Document>
double ReadPass(size_t* read) {
  auto document = platform::ComPtr<Document>::Attach(new Document);
  DWORD offset = 0, length = 0;
  *read = 0;
  if (document->LoadFromBuffer(reinterpret_cast<const BYTE*>(g_request.data()), DWORD(g_request.size()), &offset,
                               &length) != S_OK) {
    return 0;
  }
  std::u16string sender;
  std::vector<receive_file_tag> files;
  OfferRead result = OfferRead::Ignored;
  const double ms = bench::Milliseconds(
      [&] { result = ReadFileRequest(document.Get(), u"127.0.0.2", u"file", &sender, &files); });
  if (result == OfferRead::Offer) *read = files.size();
  return ms;
}

// One pass of a side: the document is made from the template outside the time. The
// document's XML, empty on failure.
template <class Document>
double BuildPass(std::u16string* xml) {
  auto document = platform::ComPtr<Document>::Attach(new Document);
  xml->clear();
  if (document->LoadXML(platform::FindString("parcelwing", IDS_PROTOCOL_REQUEST)) != S_OK) return 0;
  HRESULT hr = S_OK;
  const double ms = bench::Milliseconds([&] {
    for (const BuiltFile& file : g_built) {
      hr = CLanDocuments::AppendOfferedFile(document.Get(), file.id.c_str(), file.name.c_str(), 2048);
      if (FAILED(hr)) return;
    }
  });
  if (SUCCEEDED(hr)) document->GetXml(xml);
  return ms;
}

void MakeBuiltFiles() {
  const std::u16string filler(231, u'p');
  for (size_t i = 1; i <= kFiles; ++i) {
    const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
    g_built.push_back({n, u"IMG_" + std::u16string(5 - n.size(), u'0') + n + filler + u"&<>'\"照片.jpg"});
  }
}

const char kCase[] = "8192 files of 255 bytes";
const char kBuildCase[] = "building 8192 files";

void BM_OfferRead_Against_PathMembers(benchmark::State& state) {
  size_t walked = 0, byPath = 0;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kCase, pass++,
                    {{"member walk", [&] { return ReadPass<CServiceProtocolV2>(&walked); }},
                     {"member by path", [&] { return ReadPass<CPathMembersProtocol>(&byPath); }}});
    state.SetIterationTime(g_table.Times(kCase, "member walk").back() / 1000.0);
  }
  if (walked != kFiles || byPath != kFiles) state.SkipWithError("an offer was not read whole");
}

void BM_OfferBuild_Against_PathItems(benchmark::State& state) {
  std::u16string kept, byPath;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(kBuildCase, pass++,
                    {{"index kept", [&] { return BuildPass<CServiceProtocolV2>(&kept); }},
                     {"item by path", [&] { return BuildPass<CPathItemsProtocol>(&byPath); }}});
    state.SetIterationTime(g_table.Times(kBuildCase, "index kept").back() / 1000.0);
  }
  if (kept.empty() || kept != byPath) state.SkipWithError("the offers built differ or were not built");
}

}  // namespace

BENCHMARK(BM_OfferBuild_Against_PathItems)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(BM_OfferRead_Against_PathMembers)
    ->Iterations(bench::Passes())
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  g_request = MakeRequest();
  MakeBuiltFiles();
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print(
      "offers of 8,192 files: building one with the item table kept across appends against items found by "
      "XPath; reading one with items' members walked against members run as XPath");
  std::printf("\n%-28s %14s\n", "side", "us per file");
  for (const auto& [name, side] : {std::pair{kBuildCase, "index kept"}, std::pair{kBuildCase, "item by path"},
                                   std::pair{kCase, "member walk"}, std::pair{kCase, "member by path"}}) {
    const double ms = g_table.MedianMs(name, side);
    if (ms > 0) std::printf("%-28s %14.2f\n", side, ms * 1000.0 / kFiles);
  }
  benchmark::Shutdown();
  return 0;
}
