#include "state/record_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "../support/temp_files.hpp"
#include "platform/logging.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::Json;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using namespace murdal::state;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(RecordIds, OnePlainNameRuleForEveryFolder) {
  for (const std::string& id :
       std::vector<std::string>{"W-2026-001", "run-20260301-120000-abcdef", "REL-1", "Release 1.0",
                                "B-20260301-1000", "r\xc3\xa9v-2", std::string(MAX_ID_BYTES, 'x')})
    EXPECT_TRUE(is_safe_id(id)) << id;
  for (const std::string& id : std::vector<std::string>{
           "", ".", "..", ".hidden", "../escape", "a/b", "a\\b", std::string("a\0b", 3), "a\nb",
           "a\x7f", std::string(MAX_ID_BYTES + 1, 'x')})
    EXPECT_FALSE(is_safe_id(id)) << id;
}

TEST(RecordIds, NextNumberOfAPrefix) {
  struct Case {
    std::vector<std::string> ids;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "W-2026-001"},
           {{"W-2026-009"}, "W-2026-010"},
           {{"W-2026-007", "W-2026-abc", "W-2025-099", "W-2026-", "X-2026-050"}, "W-2026-008"},
           {{"W-2026-999"}, "W-2026-1000"},
           {{"W-2026-" + std::string(19, '9')}, "W-2026-001"},  // no number that long
       })
    EXPECT_EQ(next_sequence_id("W-2026-", c.ids), c.expected);
}

class RecordFolderTest : public ::testing::Test {
 protected:
  fs::path state() const { return root.path() / ".murdal"; }
  fs::path dir() const { return state() / "waivers"; }
  RecordFolder folder(bool id_required = false) const {
    return RecordFolder(dir(), {.kind = "waiver",
                                .id_key = "waiver_id",
                                .id_required = id_required,
                                .logger = "test.records"});
  }

  TempDir root;
};

// Every file name holds its number, whether or not the file can be read: a
// new record never takes the place of a damaged one.
TEST_F(RecordFolderTest, NextIdCountsEveryFileNamePresent) {
  write_text(dir() / "W-2026-001.json", R"({"waiver_id": "W-2026-001"})");
  write_text(dir() / "W-2026-002.json", "{ torn");
  write_text(dir() / "W-2026-003.json", R"({"rationale": "no id"})");
  fs::create_directory(dir() / "W-2026-004.json");  // cannot be read as a file
  write_text(dir() / ".waiver_abcdefgh.tmp", "{}");
  write_text(dir() / "W-2026-900.txt", "not a record");
  EXPECT_EQ(folder().next_id("W-2026-"), "W-2026-005");
  EXPECT_EQ(folder().next_id("S-2026-"), "S-2026-001");
  EXPECT_THROW(folder().write_new("W-2026-002", Json::object()), StateStoreError);
  EXPECT_EQ(read_text(dir() / "W-2026-002.json"), "{ torn");
  EXPECT_FALSE(RecordFolder(root.path() / "none", {}).exists("W-2026-001"));
  EXPECT_TRUE(RecordFolder(root.path() / "none", {}).ids().empty());
}

// A record names itself; one whose id is not its file name (a copy made by
// hand) names no record, so no store ever rewrites the other record for it.
TEST_F(RecordFolderTest, ARecordIsTheOneItsFileNameSays) {
  struct Case {
    std::string text;
    bool required;
    std::optional<std::string> id;  // the record's id as read; nothing: skipped
    std::string warning;            // in the log when skipped
  };
  const std::vector<Case> cases = {
      {R"({"waiver_id": "W-2026-002", "a": 1})", false, "W-2026-002", ""},
      {R"({"a": 1})", false, "W-2026-002", ""},  // no id: the file name's
      {R"({"waiver_id": "", "a": 1})", false, "W-2026-002", ""},
      {R"({"waiver_id": null})", false, "W-2026-002", ""},
      {R"({"waiver_id": "W-2026-001"})", false, std::nullopt,
       "it holds waiver_id \"W-2026-001\", not its file name"},
      {R"({"waiver_id": 2})", false, std::nullopt, "it holds waiver_id \"2\""},
      {R"({"waiver_id": ""})", true, std::nullopt, "it holds waiver_id \"\""},
      {R"({"a": 1})", true, std::nullopt, "it holds no waiver_id"},
      {"[1, 2]", false, std::nullopt, "it holds no JSON object"},
      {"{ torn", false, std::nullopt, "W-2026-002.json: "},
  };
  const fs::path file = dir() / "W-2026-002.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(file, c.text);
    murdal::logging::Capture log;
    std::vector<Json> all = folder(c.required).read_all();
    if (c.id) {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0]["waiver_id"], *c.id);
      EXPECT_EQ(folder(c.required).read("W-2026-002"), all[0]);
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_TRUE(all.empty());
      EXPECT_THAT(log.text(),
                  HasSubstr("[WARNING] test.records: Skipping waiver file " + file.string()));
      EXPECT_THAT(log.text(), HasSubstr(c.warning));
    }
  }
  // A file without the required id is for the caller to refuse by name.
  write_text(file, R"({"a": 1})");
  EXPECT_EQ(folder(true).read("W-2026-002"), Json::parse(R"({"a": 1})"));
  EXPECT_FALSE(folder().read("../W-2026-002"));
  EXPECT_FALSE(folder().read("W-2026-404"));
}

// A cloned project may bring the state folder, or a folder in it, as a link
// to anywhere: such a folder is neither read nor written, and refusing
// leaves nothing behind.
TEST_F(RecordFolderTest, LinkedFoldersAreNeitherReadNorWritten) {
  for (const fs::path& linked : std::vector<fs::path>{state(), dir()}) {
    SCOPED_TRACE(linked);
    TempDir outside;
    fs::remove_all(state());
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(outside.path(), linked);
    write_text(outside.path() / "W-2026-001.json", R"({"waiver_id": "W-2026-001"})");
    write_text(outside.path() / "waivers" / "W-2026-001.json", R"({"waiver_id": "W-2026-001"})");
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { folder().read_all(); }, [&] { folder().read("W-2026-001"); },
             [&] { folder().next_id("W-2026-"); }}) {
      try {
        read();
        ADD_FAILURE() << "read through a link";
      } catch (const StateStoreError& e) {
        EXPECT_THAT(e.what(), HasSubstr("Refusing to read through a symbolic link: "));
      }
    }
    EXPECT_THROW(folder().lock(), StateStoreError);
    EXPECT_THROW(folder().write("W-2026-002", Json::object()), StateStoreError);
    EXPECT_FALSE(fs::exists(outside.path() / ".lock"));
    EXPECT_FALSE(fs::exists(outside.path() / "W-2026-002.json"));
    EXPECT_FALSE(fs::exists(outside.path() / "waivers" / "W-2026-002.json"));
  }
}

}  // namespace
