/*
 * Runs the comment store against a temporary folder and a fixed clock, so that ids and timestamps
 * can be compared exactly. The store keeps each comment as a JSON file named after its id, and the
 * tests read those files back, damage them or plant misleading ones beside them. The rules they
 * hold it to are that a number whose file exists is not given out again, that deleting only
 * changes a status, and that damaged files are left as they are.
 */
#include "comment/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temp_files.hpp"
#include "models/canonical.hpp"
#include "platform/logging.hpp"

namespace murdal::comment {
namespace {

namespace fs = std::filesystem;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using murdal::testing::write_text;
using ::testing::ElementsAre;

// Counts whole days, so the result is midnight UTC. The duration is handed over explicitly to be
// converted to TimePoint's own unit.
TimePoint at_utc(int year, int month, int day) {
  using namespace std::chrono;
  return TimePoint(sys_days(std::chrono::year(year) / month / day).time_since_epoch());
}

std::vector<std::string> ids_of(const std::vector<Comment>& comments) {
  std::vector<std::string> ids;
  for (const auto& c : comments) ids.push_back(c.comment_id);
  return ids;
}

// The next number is the highest plus one, whatever the order or the gaps: 2, 7 and 3 give 8.
// After 999 the number grows to four digits. Ids of another year, with another prefix or without
// digits do not count, so the last case starts at 001.
TEST(CommentIds, NumberAfterTheHighestOfTheYear) {
  FixedClock clock(at_utc(2026, 3, 1));
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "C-2026-001"},
      {{"C-2026-009"}, "C-2026-010"},
      {{"C-2026-002", "C-2026-007", "C-2026-003"}, "C-2026-008"},
      {{"C-2026-999"}, "C-2026-1000"},
      {{"C-2025-041", "C-2026-abc", "X-2026-005"}, "C-2026-001"},
  };
  for (const Case& k : cases) EXPECT_EQ(generate_comment_id(k.existing, clock), k.expected);
}

class CommentStoreTest : public ::testing::Test {
 protected:
  // The fixture does not create this folder; it appears with the store's first write, which
  // UnknownIdsWriteNothing relies on.
  fs::path dir() const { return root.path() / ".murdal" / "comments"; }
  Comment add(const std::string& type, const std::string& target, const std::string& run = "") {
    return store.create(
        {.target_type = type, .target_id = target, .author = "A", .body = "b", .run_id = run});
  }

  // The order of these members matters: the store's initialiser calls dir(), which needs root, and
  // it takes the clock, so both must be constructed before it.
  TempDir root;
  FixedClock clock{at_utc(2026, 5, 4)};
  CommentStore store{dir(), clock};
};

TEST_F(CommentStoreTest, CreateWritesOneFilePerComment) {
  Comment c = add("violation", "k1", "run-1");
  EXPECT_EQ(c.comment_id, "C-2026-001");
  EXPECT_EQ(c.created_at, "2026-05-04T00:00:00+00:00");
  Json stored = json_text::parse(read_text(dir() / "C-2026-001.json"));
  EXPECT_EQ(stored, c.to_dict());
  EXPECT_EQ(stored["target_type"], "violation");
  // Target types are case-sensitive, and a new comment with an unknown one is rejected.
  EXPECT_THROW(add("Violation", "k1"), models::ValueError);
}

TEST_F(CommentStoreTest, SoftDeleteKeepsTheFileAndTheNumber) {
  add("violation", "k1", "run-1");
  add("violation", "k1", "run-1");
  ASSERT_TRUE(store.soft_delete("C-2026-002"));
  EXPECT_EQ(json_text::parse(read_text(dir() / "C-2026-002.json"))["status"], "deleted");
  // The deleted 002 still has its file and so holds its number; the next comment is 003, not 002
  // again.
  EXPECT_EQ(add("run", "run-1").comment_id, "C-2026-003");
  EXPECT_THAT(ids_of(store.list_active()), ElementsAre("C-2026-001", "C-2026-003"));
  EXPECT_THAT(ids_of(store.list_for_target("violation", "k1")), ElementsAre("C-2026-001"));
  // A lookup with a wrongly cased type finds nothing, where create would throw.
  EXPECT_THAT(ids_of(store.list_for_target("Violation", "k1")), ElementsAre());
  EXPECT_THAT(ids_of(store.list_for_run("run-1")), ElementsAre("C-2026-001"));
  EXPECT_THAT(ids_of(store.list_all()), ElementsAre("C-2026-001", "C-2026-002", "C-2026-003"));
  // Deleting again rewrites it, still deleted.
  EXPECT_EQ(store.soft_delete("C-2026-002")->status, CommentStatus::DELETED);
}

TEST_F(CommentStoreTest, UnknownIdsWriteNothing) {
  EXPECT_FALSE(store.soft_delete("C-2026-404"));
  EXPECT_FALSE(store.get("../manifest"));
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(CommentStoreTest, NestedMetadataRoundTrips) {
  Json meta = json_text::parse(R"({"z":{"b":[1,{"c":null}],"a":"é"},"k":true})");
  Comment c = store.create(
      {.target_type = "general", .target_id = "", .author = "A", .body = "b", .metadata = meta});
  // The dumps are compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(store.get(c.comment_id)->metadata.dump(), meta.dump());
}

// Broken JSON is skipped by the listing and gives no result from get. Valid JSON without a
// comment_id is skipped by the listing too, but get throws. An unknown target_type makes the whole
// listing throw.
TEST_F(CommentStoreTest, UnreadableFilesAreSkippedAndBadEnumsFail) {
  add("general", "");
  write_text(dir() / "C-2026-002.json", "{broken");
  write_text(dir() / "C-2026-003.json", R"({"body":"no id"})");
  write_text(dir() / "notes.txt", "ignored");
  EXPECT_THAT(ids_of(store.list_all()), ElementsAre("C-2026-001"));
  EXPECT_FALSE(store.get("C-2026-002"));
  EXPECT_THROW(store.get("C-2026-003"), Error);  // a file without comment_id

  write_text(dir() / "C-2026-004.json", R"({"comment_id":"C-2026-004","target_type":"board"})");
  EXPECT_THROW(store.list_all(), models::ValueError);
}

// A comment file that cannot be read keeps its number: the next comment
// never takes its name and the file stays as it is.
TEST_F(CommentStoreTest, AFileThatCannotBeReadKeepsItsNumber) {
  for (const std::string damage : {"{broken", R"({"body": "no comment_id"})", "", "dir"}) {
    SCOPED_TRACE(damage);
    // Each round starts from an empty folder, so 001 is taken by the damaged entry alone.
    fs::remove_all(dir());
    if (damage == "dir") {
      fs::create_directories(dir() / "C-2026-001.json");  // no file to read at all
    } else {
      write_text(dir() / "C-2026-001.json", damage);
    }
    EXPECT_EQ(add("general", "").comment_id, "C-2026-002");
    if (damage != "dir") {
      EXPECT_EQ(read_text(dir() / "C-2026-001.json"), damage);
    }
    EXPECT_THAT(ids_of(store.list_all()), ElementsAre("C-2026-002"));
  }
  // The last round left C-2026-002 in place, so asking for that id by name collides with it.
  EXPECT_THROW(store.create({.target_type = "general",
                             .target_id = "",
                             .author = "A",
                             .body = "b",
                             .comment_id = "C-2026-002"}),
               state::StateStoreError);  // a new comment never replaces another
}

// A file copied by hand names another comment than its own: it is no
// comment, and deleting by its name changes neither file.
TEST_F(CommentStoreTest, ACommentWhoseIdIsNotItsFileNameIsSkippedAndNeverRewritten) {
  add("general", "");
  const std::string original = read_text(dir() / "C-2026-001.json");
  write_text(dir() / "C-2026-003.json", original);
  // Taken as a path from .murdal/comments, this id would lead two folders up to escaped.json in
  // root, the file checked for below.
  write_text(dir() / "C-2026-004.json", R"({"comment_id":"../../escaped"})");
  logging::Capture log;
  EXPECT_THAT(ids_of(store.list_all()), ElementsAre("C-2026-001"));
  EXPECT_THAT(log.text(),
              ::testing::HasSubstr("Skipping comment file " + (dir() / "C-2026-003.json").string() +
                                   ": it holds comment_id \"C-2026-001\""));
  EXPECT_FALSE(store.soft_delete("C-2026-003"));
  EXPECT_FALSE(store.soft_delete("C-2026-004"));
  EXPECT_EQ(read_text(dir() / "C-2026-001.json"), original);
  EXPECT_EQ(read_text(dir() / "C-2026-003.json"), original);
  EXPECT_FALSE(fs::exists(root.path() / "escaped.json"));
  // The skipped files 003 and 004 still hold their numbers, so the next one is 005.
  EXPECT_EQ(add("general", "").comment_id, "C-2026-005");
}

}  // namespace
}  // namespace murdal::comment
