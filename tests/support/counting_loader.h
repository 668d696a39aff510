// A storage loader that counts its library loads and the look-ups of each export name.
#pragma once

#include <map>
#include <string>

#include "common/module/storage_loader.h"

class CountingLoader : public CStorageLoader {
 public:
  explicit CountingLoader(const WCHAR* name) : CStorageLoader(name) {}
  int loads = 0;
  std::map<std::string, int> lookups;
  std::string refuse;  // an export to report missing

 protected:
  platform::HMODULE LoadLibrary(const WCHAR* name) override {
    ++loads;
    return CStorageLoader::LoadLibrary(name);
  }
  void* ResolveExport(platform::HMODULE module, const char* name) override {
    ++lookups[name];
    if (name == refuse) return nullptr;
    return CStorageLoader::ResolveExport(module, name);
  }
};
