// GET /gate/project: what a folder offers before a check, told when it is
// opened: a check's own configuration failure, and a manifest that does not
// index the run files beside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using murdal::testing::write_small_project;
using murdal::testing::write_text;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the parsed body whatever the status, so the same helper can leave a run behind and also
// read the detail of a check that fails.
Json post_check(httplib::Client& c, const fs::path& root) {
  Json body = Json::object();
  body["project_root"] = root.string();
  auto res = c.Post("/gate/check", body.dump(), "application/json");
  return body_of(res);
}

// One folder state: prepare builds it through the running server or on disk, and the other fields
// are what the endpoint must answer. The two counts are kept apart because a damaged folder still
// holds 2 run files while its index counts 0.
struct FolderCase {
  const char* name;
  std::function<void(httplib::Client&, const fs::path&)> prepare;
  const char* manifest_status;
  const char* manifest_problem;  // a prefix, or null for none
  long long runs_indexed;
  long long run_files;
};

// Relative, so joining it to a root gives the manifest of whichever temporary project the case
// built.
const fs::path kManifest = fs::path(".murdal") / "manifest.json";

// The healthy state that the damaged cases start from and then spoil. The check answers are
// dropped, so a check that failed here would show up only in the counts.
void two_runs(httplib::Client& c, const fs::path& root) {
  write_small_project(root);
  post_check(c, root);
  post_check(c, root);
}

TEST(ProjectEndpoint, TellsHowTheManifestStandsBesideTheRunFiles) {
  const FolderCase cases[] = {
      {"new project", [](auto&, const fs::path& root) { write_small_project(root); }, "absent",
       nullptr, 0, 0},
      {"two runs", two_runs, "ok", nullptr, 2, 2},
      {"manifest not JSON",
       [](auto& c, const fs::path& root) {
         two_runs(c, root);
         // Cut off inside an object, so parsing itself fails; the problem is then a load error and
         // not a count mismatch.
         write_text(root / kManifest, "{\"runs\": {");
       },
       "damaged", "Cannot load manifest: ", 0, 2},
      {"manifest emptied",
       [](auto& c, const fs::path& root) {
         two_runs(c, root);
         // This one loads as valid JSON, so only comparing 0 indexed runs with 2 run files reveals
         // the damage.
         write_text(root / kManifest, "{}");
       },
       "damaged", "The manifest indexes 0 runs, but ", 0, 2},
      {"manifest removed",
       [](auto& c, const fs::path& root) {
         two_runs(c, root);
         // A missing manifest is judged by the run files: with none, as in the new project, it is
         // "absent"; with 2 it is "damaged".
         fs::remove(root / kManifest);
       },
       "damaged", "No manifest, but ", 0, 2},
  };
  for (const FolderCase& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case gets its own folder and server, so runs left by one case cannot add to the counts
    // of the next.
    TempDir project;
    TestServer server;
    auto c = server.client();
    k.prepare(*c, project.path());
    auto res = c->Get("/gate/project" + query({{"project_root", project.path().string()}}));
    ASSERT_EQ(res->status, 200);
    Json s = body_of(res);
    EXPECT_EQ(s["manifest_status"], k.manifest_status);
    EXPECT_EQ(s["runs_indexed"], k.runs_indexed);
    EXPECT_EQ(s["run_files"], k.run_files);
    if (k.manifest_problem) {
      EXPECT_THAT(s["manifest_problem"].get<std::string>(), StartsWith(k.manifest_problem));
      EXPECT_THAT(s["manifest_hint"].get<std::string>(), HasSubstr("murdal repair"));
    } else {
      EXPECT_TRUE(s["manifest_problem"].is_null());
      EXPECT_TRUE(s["manifest_hint"].is_null());
    }
    // Damage to the manifest must not be reported as something that stops a check; the small
    // project's configuration is accepted in each of these cases.
    EXPECT_TRUE(s["check_problem"].is_null());
  }
}

// The folder's answer and the check's agree: what the one says, the other fails with.
TEST(ProjectEndpoint, SaysWhatACheckWouldFailWithOnTheConfiguration) {
  const struct {
    const char* name;
    const char* yaml;  // null: no .murdal.yml
    // Whether check_hint must be a string; only the missing file gets one.
    bool hint;
  } cases[] = {{"no .murdal.yml", nullptr, true}, {"not a mapping", "- a list\n", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir project;
    if (k.yaml) write_text(project.path() / ".murdal.yml", k.yaml);
    TestServer server;
    auto c = server.client();
    Json s = body_of(c->Get("/gate/project" + query({{"project_root", project.path().string()}})));
    // Presence means only that the file exists: the list-shaped YAML is present and still makes
    // the check fail.
    EXPECT_EQ(s["config_present"], k.yaml != nullptr);
    EXPECT_EQ(s["config_file"], (project.path() / ".murdal.yml").string());
    ASSERT_TRUE(s["check_problem"].is_string());
    EXPECT_THAT(s["check_problem"].get<std::string>(), StartsWith("Config load failed: "));
    // A real check on the same folder must give the whole same text, so the two wordings cannot
    // drift apart.
    EXPECT_EQ(post_check(*c, project.path())["detail"], s["check_problem"]);
    EXPECT_EQ(s["check_hint"].is_string(), k.hint);
    EXPECT_EQ(s["manifest_status"], "absent");
  }
}

TEST(ProjectEndpoint, AMissingFolderIsNotFound) {
  TempDir project;
  TestServer server;
  auto c = server.client();
  // The parent folder exists and only "gone" was never created, so the 404 is about the project
  // root itself.
  auto res =
      c->Get("/gate/project" + query({{"project_root", (project.path() / "gone").string()}}));
  EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace murdal::http
