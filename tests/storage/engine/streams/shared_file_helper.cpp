// Child process for the tests of what a process keeps of a shared database file. Its own
// stack on the file; commands on stdin, one per line, each answered with one line:
//   open <path>                    the file (read, write, share both) and its stack: "ok"
//   write <name> <text>            the text over the named stream from its start: "ok"
//   record <table> <text>          a record appended to the table, its text field set: "ok"
//   bump                           the file's change word bumped, as a writer does before
//                                  it writes: "bumped"; the test then kills the helper
//   bump-write <offset> <text>     the word bumped, then the text written at the file
//                                  offset past the engine: "written"; the test then kills
//                                  the helper before it bumps again
// A failure answers "fail 0x<hr>".
#include <iostream>
#include <sstream>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"
#include "storage/engine/streams/stream_storage_database.h"

using platform::ComPtr;

namespace {

constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;

std::string Fail(HRESULT hr) {
  std::ostringstream out;
  out << "fail 0x" << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

HRESULT AppendRecord(CFileSystem* root, const std::u16string& table, const std::u16string& text) {
  ComPtr<IBasicStream> stream;
  ComPtr<IStreamStorage> streams;
  HRESULT hr = root->OpenNamedStream(table.c_str(), stream.Put());
  if (SUCCEEDED(hr)) hr = root->GetStreamStorage(streams.Put());
  if (FAILED(hr)) return hr;
  auto db = ComPtr<CStreamStorageDataBase>::Attach(new CStreamStorageDataBase());
  hr = OpenTable(streams.Get(), db.Get(), stream.Get());
  DWORD record = 0;
  if (SUCCEEDED(hr)) hr = db->AppendRecord(&record);
  if (SUCCEEDED(hr)) hr = db->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (SUCCEEDED(hr)) hr = db->SetFieldString(kTextField, text.data(), DWORD(text.size()));
  if (SUCCEEDED(hr)) hr = db->Flush();
  return hr;
}

}  // namespace

int main() {
  ComPtr<CFileStream> file;
  ComPtr<CFileSystem> root;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, name, text;
    in >> command >> name;
    std::getline(in >> std::ws, text);
    const std::u16string wide = platform::Utf8ToUtf16(name);
    std::string answer = "ok";
    if (command == "open") {
      file = ComPtr<CFileStream>::Attach(new CFileStream);
      root = ComPtr<CFileSystem>::Attach(new CFileSystem);
      if (!file->InitData(0x33, wide.c_str())) answer = Fail(E_FAIL);
      else if (HRESULT hr = root->InitData(file.Get()); FAILED(hr)) answer = Fail(hr);
    } else if (!root) {
      answer = Fail(E_UNEXPECTED);
    } else if (command == "write") {
      ComPtr<IBasicStream> s;
      HRESULT hr = root->OpenNamedStream(wide.c_str(), s.Put());
      if (FAILED(hr)) answer = Fail(hr);
      else if (s->Seek(0, STREAM_SEEK_BEGIN) != 1 || s->Write(text.data(), DWORD(text.size())) != text.size())
        answer = Fail(E_FAIL);
    } else if (command == "record") {
      if (HRESULT hr = AppendRecord(root.Get(), wide, platform::Utf8ToUtf16(text)); FAILED(hr)) answer = Fail(hr);
    } else if (command == "bump") {
      auto word = OpenChangeWord(file->Descriptor());
      if (word) word->Bump();
      answer = word ? "bumped" : Fail(E_FAIL);
    } else if (command == "bump-write") {
      auto word = OpenChangeWord(file->Descriptor());
      if (!word) {
        answer = Fail(E_FAIL);
      } else {
        word->Bump();
        if (file->Seek(std::stoll(name), STREAM_SEEK_BEGIN) != 1 || file->Write(text.data(), DWORD(text.size())) != text.size())
          answer = Fail(E_FAIL);
        else
          answer = "written";
      }
    } else {
      answer = Fail(E_INVALIDARG);
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
