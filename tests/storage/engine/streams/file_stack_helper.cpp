// Child process for the two-process file-stack tests: its own stack on a database file
// that the test shares with it. Commands on stdin, one per line; each answers one line:
//   open <path>           open the file (read, write, share both) and its stack: "ok"
//   create <name> <text>  a named stream holding the text: "ok"
//   read <name>           "text <content>" or "missing"
//   write <name> <text>   the text written over the stream from its start: "ok"
//   delete <name>         "ok"
// A failure answers "fail 0x<hr>".
#include <iostream>
#include <sstream>
#include <string>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "storage/engine/streams/file_system.h"

using platform::ComPtr;

namespace {

std::string Fail(HRESULT hr) {
  std::ostringstream out;
  out << "fail 0x" << std::hex << static_cast<uint32_t>(hr);
  return out.str();
}

}  // namespace

int main() {
  ComPtr<CFileStream> file;
  ComPtr<CFileSystem> root;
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
    } else if (command == "create") {
      ComPtr<IBasicStream> s;
      HRESULT hr = root->CreateNamedStream(wide.c_str(), s.Put());
      if (FAILED(hr)) answer = Fail(hr);
      else if (s->Write(text.data(), static_cast<DWORD>(text.size())) != text.size()) answer = Fail(E_FAIL);
    } else if (command == "read") {
      ComPtr<IBasicStream> s;
      if (FAILED(root->OpenNamedStream(wide.c_str(), s.Put()))) {
        answer = "missing";
      } else {
        std::string content(static_cast<size_t>(s->GetLength()), '\0');
        s->Read(content.data(), static_cast<DWORD>(content.size()));
        answer = "text " + content;
      }
    } else if (command == "write") {
      ComPtr<IBasicStream> s;
      HRESULT hr = root->OpenNamedStream(wide.c_str(), s.Put());
      if (FAILED(hr)) answer = Fail(hr);
      else if (s->Seek(0, STREAM_SEEK_BEGIN) != 1 || s->Write(text.data(), static_cast<DWORD>(text.size())) != text.size())
        answer = Fail(E_FAIL);
    } else if (command == "delete") {
      if (HRESULT hr = root->DeleteNamedStream(wide.c_str()); FAILED(hr)) answer = Fail(hr);
    } else {
      answer = Fail(E_INVALIDARG);
    }
    std::cout << answer << std::endl;
  }
  return 0;
}
