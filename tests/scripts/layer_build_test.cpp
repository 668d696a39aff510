// The build's own layer rule, on a small source tree of its own: a folder's target sees
// only the folders of what it links, also through a relative include. A tree laid out as
// the programs' is built clean, then with one bad include planted at a time. And the
// types of the storage interfaces: a unit built against the real headers, clean, then
// with one number planted at a time where a record kind, an index, a lock mode or a
// record's field goes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

constexpr std::chrono::minutes kToolTime{5};

// Targets as in the programs: lan/ui and chat/ui each link their core and shell/ui; a
// main program feature links the one below it, and so does a floor of the storage engine
// and of the service provider.
const char kProject[] = R"(cmake_minimum_required(VERSION 3.25)
project(Planted LANGUAGES CXX)
include(${LAYER_CMAKE})
vantyx_layer(base ${CMAKE_SOURCE_DIR}/base)
vantyx_layer(transfer_shell ${CMAKE_SOURCE_DIR}/transfer_program/shell PUBLIC base EXCLUDE ui)
vantyx_layer(transfer_lan ${CMAKE_SOURCE_DIR}/transfer_program/lan PUBLIC transfer_shell EXCLUDE ui)
vantyx_layer(transfer_chat ${CMAKE_SOURCE_DIR}/transfer_program/chat PUBLIC transfer_shell EXCLUDE ui)
vantyx_layer(transfer_shell_ui ${CMAKE_SOURCE_DIR}/transfer_program/shell/ui PUBLIC transfer_shell)
vantyx_layer(transfer_lan_ui ${CMAKE_SOURCE_DIR}/transfer_program/lan/ui PUBLIC transfer_lan transfer_shell_ui)
vantyx_layer(transfer_chat_ui ${CMAKE_SOURCE_DIR}/transfer_program/chat/ui PUBLIC transfer_chat transfer_shell_ui)
vantyx_layer(main_csv ${CMAKE_SOURCE_DIR}/main_program/csv PUBLIC base)
vantyx_layer(main_views ${CMAKE_SOURCE_DIR}/main_program/views PUBLIC main_csv)
vantyx_layer(storage_engine_log ${CMAKE_SOURCE_DIR}/storage/engine/log PUBLIC base)
vantyx_layer(storage_engine_blocks ${CMAKE_SOURCE_DIR}/storage/engine/blocks PUBLIC storage_engine_log)
vantyx_layer(provider_base ${CMAKE_SOURCE_DIR}/service_provider/base PUBLIC base)
vantyx_layer(provider_commands ${CMAKE_SOURCE_DIR}/service_provider/commands PUBLIC provider_base)
vantyx_layer(provider_sync ${CMAKE_SOURCE_DIR}/service_provider/sync PUBLIC provider_commands)
)";

// A header and a unit per folder; each unit includes its own header and what it may.
const std::pair<const char*, const char*> kUnits[] = {
    {"base/base", ""},
    {"transfer_program/shell/shell", "#include \"base/base.h\"\n"},
    {"transfer_program/lan/lan", "#include \"transfer_program/shell/shell.h\"\n"},
    {"transfer_program/chat/chat", "#include \"transfer_program/shell/shell.h\"\n"},
    {"transfer_program/shell/ui/shell_window", "#include \"transfer_program/shell/shell.h\"\n"},
    {"transfer_program/lan/ui/lan_window", "#include \"transfer_program/shell/ui/shell_window.h\"\n"},
    {"transfer_program/chat/ui/chat_window", "#include \"transfer_program/chat/chat.h\"\n"},
    {"main_program/csv/csv", "#include \"base/base.h\"\n"},
    {"main_program/views/sms_view", "#include \"main_program/csv/csv.h\"\n"},
    {"storage/engine/log/redo_log", "#include \"base/base.h\"\n"},
    {"storage/engine/blocks/block_file", "#include \"storage/engine/log/redo_log.h\"\n"},
    {"service_provider/base/service_strings", "#include \"base/base.h\"\n"},
    {"service_provider/commands/service_command_alive", "#include \"service_provider/base/service_strings.h\"\n"},
    {"service_provider/sync/service_command_sms", "#include \"service_provider/commands/service_command_alive.h\"\n"},
};

// A unit against the project's headers; the body of Plant() is planted.
const char kPlantProject[] = R"(cmake_minimum_required(VERSION 3.25)
project(Plants LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_library(plant OBJECT plant.cpp)
target_include_directories(plant PRIVATE ${SOURCE_ROOT})
)";
const char kPlantHead[] = R"(#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/storage_lock.h"
#include "common/vocabulary/record_fields.h"

HRESULT Plant(IServiceStorageManager* manager, IServiceStorage* storage, IDataBase* db) {
  const auto use = [](ISmartStore*) { return S_OK; };
)";
const char kPlantClean[] = R"(  storage->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, &db, 0);
  storage->CreateDataBase(
      RECORD_KIND_CONTACT,
      RECORD_DATABASE_INDEX);
  manager->Lock(StorageLockMode::kWrite);
  manager->Unlock(StorageLockMode::kWrite);
  { CStorageLockGuard lock(storage, StorageLockMode::kFlush); }
  INT64 time = 0;
  db->SetFieldString(SMS_FIELD_TEXT, u"x", 1);
  db->GetInt64(
      CALL_FIELD_TIME,
      &time);
  db->HasField(CONTACT_COLUMN_NAME);
  db->SetInt(RECORD_FIELD::Column(0x3000), 1);
  return WithAccountSetting(storage, StorageLockMode::kRead, use);
)";

struct ToolRun {
  int exitCode = -1;
  std::string output;
};

ToolRun Tool(const std::vector<std::string>& args) {
  ChildProcess child = ChildProcess::Start(VANTYX_CMAKE, args);
  ToolRun run;
  while (std::optional<std::string> line = child.ReadLine(kToolTime)) run.output += *line + "\n";
  const int status = child.Wait(kToolTime);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

class LayerBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("CMakeLists.txt", kProject);
    for (const auto& [stem, includes] : kUnits) {
      const std::string name = std::filesystem::path(stem).filename();
      Put(std::string(stem) + ".h", "#pragma once\nint " + name + "();\n");
      Put(std::string(stem) + ".cpp",
          "#include \"" + std::string(stem) + ".h\"\n" + includes + "int " + name + "() { return 1; }\n");
    }
  }

  void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(m_root / ("src/" + path)).parent_path());
    PutFile(m_root / ("src/" + path), text);
  }

  ToolRun Configure() {
    return Tool({"-S", m_root / "src", "-B", m_root / "build", "-G", VANTYX_CMAKE_GENERATOR,
                 "-DCMAKE_CXX_COMPILER=" VANTYX_CXX_COMPILER, "-DLAYER_CMAKE=" VANTYX_LAYER_CMAKE});
  }
  ToolRun Build() { return Tool({"--build", m_root / "build"}); }

  TempRoot m_root;
};

TEST_F(LayerBuildTest, APlantedIncludeOutsideTheLinkedFoldersFailsToBuild) {
  ToolRun run = Configure();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  run = Build();
  ASSERT_EQ(run.exitCode, 0) << run.output;

  struct Case {
    const char* unit;
    const char* include;
  } cases[] = {
      // A relative include does not reach around the folders a target links.
      {"main_program/csv/csv.cpp", "#include \"../views/sms_view.h\""},
      {"transfer_program/lan/lan.cpp", "#include \"../chat/chat.h\""},
      {"transfer_program/lan/ui/lan_window.cpp", "#include \"../../chat/ui/chat_window.h\""},
      // A ui/ folder sees the ui/ folders below it, not the one beside it.
      {"transfer_program/lan/ui/lan_window.cpp", "#include \"transfer_program/chat/ui/chat_window.h\""},
      {"transfer_program/chat/ui/chat_window.cpp", "#include \"transfer_program/lan/ui/lan_window.h\""},
      {"transfer_program/shell/ui/shell_window.cpp", "#include \"transfer_program/lan/lan.h\""},
      // A floor of the engine does not reach up to the one above it.
      {"storage/engine/log/redo_log.cpp", "#include \"storage/engine/blocks/block_file.h\""},
      {"storage/engine/log/redo_log.h", "#include \"../blocks/block_file.h\""},
      // Nor does a floor of the service provider: commands/ does not reach sync/.
      {"service_provider/commands/service_command_alive.cpp", "#include \"service_provider/sync/service_command_sms.h\""},
      {"service_provider/commands/service_command_alive.h", "#include \"../sync/service_command_sms.h\""},
  };
  for (const Case& c : cases) {
    const std::string clean = GetFile(m_root / ("src/" + std::string(c.unit)));
    Put(c.unit, std::string(c.include) + "\n" + clean);
    run = Build();
    EXPECT_NE(run.exitCode, 0) << c.unit << ": " << c.include;
    EXPECT_NE(run.output.find("No such file"), std::string::npos) << run.output;
    Put(c.unit, clean);
  }
  run = Build();
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

TEST_F(LayerBuildTest, ANumberWhereAKindAnIndexALockModeOrAFieldGoesFailsToBuild) {
  const std::filesystem::path sources = std::filesystem::path(VANTYX_LAYER_CMAKE).parent_path().parent_path();
  Put("plants/CMakeLists.txt", kPlantProject);
  const auto plant = [&](const std::string& body) {
    Put("plants/plant.cpp", std::string(kPlantHead) + body + "  return S_OK;\n}\n");
  };
  plant(kPlantClean);
  ToolRun run = Tool({"-S", m_root / "src/plants", "-B", m_root / "plants", "-G", VANTYX_CMAKE_GENERATOR,
                      "-DCMAKE_CXX_COMPILER=" VANTYX_CXX_COMPILER, "-DSOURCE_ROOT=" + sources.string()});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const auto build = [&] { return Tool({"--build", m_root / "plants"}); };
  run = build();
  ASSERT_EQ(run.exitCode, 0) << run.output;

  struct Case {
    const char* name;
    const char* type;  // named by the compiler's refusal
    const char* body;
  } cases[] = {
      {"a kind through a named constant", "RECORD_KIND",
       "  constexpr DWORD kKind = 0x20001;\n  storage->GetDataBase(kKind, RECORD_DATABASE_INDEX, &db, 0);\n"},
      {"a kind in a call split over two lines", "RECORD_KIND",
       "  storage->GetDataBase(\n      0x20002,\n      RECORD_DATABASE_INDEX, &db, 0);\n"},
      {"an index as a number", "RECORD_INDEX", "  storage->CreateDataBase(RECORD_KIND_SMS, 0x30001);\n"},
      {"an index through a named constant", "RECORD_INDEX",
       "  constexpr DWORD kIndex = 0x30001;\n  storage->CreateDataBase(RECORD_KIND_SMS, kIndex);\n"},
      {"a kind and an index swapped", "RECORD_KIND",
       "  storage->CreateDataBase(RECORD_DATABASE_INDEX, RECORD_KIND_SMS);\n"},
      {"a bare lock flag", "StorageLockMode", "  storage->Lock(6);\n"},
      {"lock flags through a named constant", "StorageLockMode",
       "  constexpr DWORD kStatusLock = 3;  // read lock with flush on unlock\n"
       "  CStorageLockGuard lock(storage, kStatusLock);\n"},
      {"lock flags in a call split over two lines", "StorageLockMode", "  manager->Unlock(\n      6);\n"},
      {"lock flags summed", "StorageLockMode", "  WithAccountSetting(storage, 2 | 4, use);\n"},
      {"a field as a bare number", "RECORD_FIELD", "  db->SetFieldString(3, u\"x\", 1);\n"},
      {"a field through a named DWORD constant", "RECORD_FIELD",
       "  constexpr DWORD kText = SMS_FIELD_TEXT;\n  db->SetFieldString(kText, u\"x\", 1);\n"},
      {"a field in a call split over two lines", "RECORD_FIELD",
       "  INT64 time = 0;\n  db->GetInt64(\n      0x4004,\n      &time);\n"},
      {"a field with a sub-id reckoned", "RECORD_FIELD", "  db->HasField(CONTACT_FIELD_NAME_GIVEN | 0x10000);\n"},
  };
  for (const Case& c : cases) {
    plant(c.body);
    run = build();
    EXPECT_NE(run.exitCode, 0) << c.name;
    EXPECT_NE(run.output.find("plant.cpp"), std::string::npos) << c.name << ": " << run.output;
    EXPECT_NE(run.output.find(c.type), std::string::npos) << c.name << ": " << run.output;
  }
  plant(kPlantClean);
  run = build();
  EXPECT_EQ(run.exitCode, 0) << run.output;
}

}  // namespace
