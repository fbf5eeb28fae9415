// The comment endpoints over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/project_fixture.hpp"
#include "http_fixture.hpp"
#include "platform/logging.hpp"

namespace murdal::http {
namespace {

namespace fs = std::filesystem;
using murdal::testing::body_of;
using murdal::testing::keys_of;
using murdal::testing::query;
using murdal::testing::TempDir;
using murdal::testing::TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets its own empty folder, server and client. The folder has no .murdal.yml, which the
// comment routes do not need, unlike /gate/check. The helpers add the project root: post() puts it
// in the JSON body, listed() and remove() in the query.
class CommentEndpoints : public ::testing::Test {
 protected:
  httplib::Result post(const std::string& target_type, const std::string& target_id,
                       const std::string& author, const std::string& text,
                       const std::string& run_id = "") {
    Json body = Json::object();
    body["project_root"] = project.path().string();
    body["target_type"] = target_type;
    body["target_id"] = target_id;
    body["author"] = author;
    body["body"] = text;
    // An empty run_id leaves the key out of the request and does not send an empty string, so the
    // default argument stands for a comment without a run.
    if (!run_id.empty()) body["run_id"] = run_id;
    return c->Post("/gate/comment", body.dump(), "application/json");
  }
  // Returns the ids in the order the server lists them, so callers can check the order as well as
  // the selection. The filters are taken by value because the project root is inserted in front of
  // them.
  std::vector<std::string> listed(std::vector<std::pair<std::string, std::string>> filters = {}) {
    filters.emplace(filters.begin(), "project_root", project.path().string());
    auto res = c->Get("/gate/comments" + query(filters));
    EXPECT_EQ(res->status, 200) << res->body;
    const Json body = body_of(res);
    std::vector<std::string> ids;
    for (const Json& comment : body["comments"]) ids.push_back(comment["comment_id"]);
    return ids;
  }
  // The id goes into the path unescaped, so a test can pass percent-escapes of its own, as the one
  // with ..%2F does.
  httplib::Result remove(const std::string& id) {
    return c->Delete("/gate/comment/" + id + query({{"project_root", project.path().string()}}));
  }

  TempDir project;
  TestServer server;
  // Must stay below server: members are initialised in the order of declaration, and this one
  // calls server.client().
  std::unique_ptr<httplib::Client> c = server.client();
};

TEST_F(CommentEndpoints, CreateTrimsTheBodyAndKeepsTheAuthor) {
  auto res = post("violation", "abc123", "  Aiko ", "  Needs a derating note.  ", "run-1");
  ASSERT_EQ(res->status, 200) << res->body;
  Json comment = body_of(res);
  EXPECT_THAT(keys_of(comment), ElementsAre("comment_id", "target_type", "target_id", "author",
                                            "body", "created_at", "status", "run_id", "metadata"));
  // A fresh folder starts at 001. The four digits in the middle are left open, so the test does
  // not depend on when it runs.
  EXPECT_THAT(comment["comment_id"].get<std::string>(), ::testing::MatchesRegex("C-[0-9]{4}-001"));
  EXPECT_EQ(comment["body"], "Needs a derating note.");
  // Only the body is trimmed. The author is stored with its blanks, although an author made of
  // blanks alone is refused.
  EXPECT_EQ(comment["author"], "  Aiko ");
  EXPECT_EQ(comment["status"], "active");
  EXPECT_EQ(comment["run_id"], "run-1");
  EXPECT_EQ(comment["metadata"], Json::object());
  EXPECT_TRUE(fs::exists(project.path() / ".murdal" / "comments" /
                         (comment["comment_id"].get<std::string>() + ".json")));
  // Storing a comment must not create the manifest, even when the comment names a run.
  EXPECT_FALSE(fs::exists(project.path() / ".murdal" / "manifest.json"));
}

TEST_F(CommentEndpoints, RejectedInputAnswersItsStatus) {
  logging::Capture log;
  struct Case {
    std::string target_type, author, body;
    int status;
    std::string detail;
  };
  // U+3000 is the ideographic space, so blank has to cover more than the ASCII whitespace
  // characters, for the body and for the author.
  const std::vector<Case> cases = {
      {"run", "   ", "  \t ", 400, "Comment body cannot be empty"},  // the body check comes first
      {"run", "Ken", "\u3000\u3000", 400, "Comment body cannot be empty"},
      {"run", " \u3000 ", "fine", 400, "Author cannot be empty"},
  };
  for (const Case& k : cases) {
    auto res = post(k.target_type, "x", k.author, k.body);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(body_of(res)["detail"], k.detail);
  }
  EXPECT_THAT(
      log.text(),
      HasSubstr("[WARNING] src.api.routes: Comment validation error: Author cannot be empty"));

  // Request validation refuses this one before the comment code sees it, so the detail is a list
  // of entries and not a plain string as in the cases above.
  auto capitalised = post("Violation", "x", "Ken", "text");
  EXPECT_EQ(capitalised->status, 422);
  EXPECT_EQ(body_of(capitalised)["detail"][0]["msg"],
            "Value error, target_type must be one of ['general', 'run', 'violation'], got "
            "'Violation'");
  // Covers all the requests above: a refused comment must not even create the state folder.
  EXPECT_FALSE(fs::exists(project.path() / ".murdal"));
}

TEST_F(CommentEndpoints, ListingFiltersByTargetThenRun) {
  std::vector<std::string> ids;
  // ids[0] and ids[1] share run-1 but have different targets, ids[2] belongs to run-2, and ids[3]
  // has neither a run nor a target id. Each filter below therefore selects a different subset.
  ids.push_back(body_of(post("violation", "k1", "A", "one", "run-1"))["comment_id"]);
  ids.push_back(body_of(post("violation", "k2", "A", "two", "run-1"))["comment_id"]);
  ids.push_back(body_of(post("run", "run-2", "B", "three", "run-2"))["comment_id"]);
  ids.push_back(body_of(post("general", "", "B", "four"))["comment_id"]);

  EXPECT_EQ(listed(), ids);
  EXPECT_THAT(listed({{"target_type", "violation"}, {"target_id", "k2"}}), ElementsAre(ids[1]));
  // A target type without an id is ignored; the target wins over the run.
  EXPECT_EQ(listed({{"target_type", "violation"}}), ids);
  // The only comment on k1 belongs to run-1, yet it is returned when run-2 is asked for, because
  // the run filter is not applied once a target is given.
  EXPECT_THAT(listed({{"target_type", "violation"}, {"target_id", "k1"}, {"run_id", "run-2"}}),
              ElementsAre(ids[0]));
  EXPECT_THAT(listed({{"run_id", "run-1"}}), ElementsAre(ids[0], ids[1]));
  // Listing does not validate the target type: a wrong capital gives an empty list with 200, while
  // creating a comment with it is a 422.
  EXPECT_THAT(listed({{"target_type", "Violation"}, {"target_id", "k1"}}), ElementsAre());
}

TEST_F(CommentEndpoints, DeleteWithdrawsForGood) {
  const std::string id = body_of(post("general", "", "A", "one"))["comment_id"];
  auto first = remove(id);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(body_of(first)["status"], "deleted");
  EXPECT_THAT(listed(), ElementsAre());
  EXPECT_EQ(remove(id)->status, 200);  // withdrawing again answers the comment again

  auto unknown = remove("C-2020-404");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(body_of(unknown)["detail"], "Comment not found: C-2020-404");
  // The escaped slashes keep this a single path segment, so the route receives the decoded id
  // ../../manifest. It must answer as for any unknown id and not use it as a path.
  auto escaping = remove("..%2F..%2Fmanifest");
  EXPECT_EQ(escaping->status, 404);
  EXPECT_EQ(body_of(escaping)["detail"], "Comment not found: ../../manifest");
  // A new comment still takes the next number.
  EXPECT_NE(body_of(post("general", "", "A", "two"))["comment_id"], id);
}

TEST_F(CommentEndpoints, ListingAndDeletingOnAFolderWithoutStateCreateNothing) {
  EXPECT_THAT(listed(), ElementsAre());
  EXPECT_EQ(remove("C-2026-001")->status, 404);
  // Stricter than looking for .murdal alone: neither the listing nor the failed delete may leave
  // anything in the folder.
  EXPECT_TRUE(fs::is_empty(project.path()));
  auto no_root = c->Get("/gate/comments");
  EXPECT_EQ(no_root->status, 400);
  EXPECT_EQ(body_of(no_root)["detail"], "project_root is required");
}

TEST_F(CommentEndpoints, ADamagedCommentFileAnswers500) {
  // The file is valid JSON with an unknown status, so it fails when the comment is built and not
  // when the text is parsed.
  murdal::testing::write_text(project.path() / ".murdal" / "comments" / "C-2026-001.json",
                              R"({"comment_id":"C-2026-001","status":"gone"})");
  logging::Capture log;
  auto res = c->Get("/gate/comments" + query({{"project_root", project.path().string()}}));
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(body_of(res)["detail"], "Error listing comments: 'gone' is not a valid CommentStatus");
  EXPECT_THAT(log.text(), HasSubstr("[ERROR] src.api.routes: Comment list error: "));
  // Creating fails on the same file, so one damaged comment stops new ones as well as the listing.
  auto create = post("general", "", "A", "one");
  EXPECT_EQ(create->status, 500);
  EXPECT_EQ(body_of(create)["detail"],
            "Error creating comment: 'gone' is not a valid CommentStatus");
}

}  // namespace
}  // namespace murdal::http
