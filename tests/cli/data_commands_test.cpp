// history, run show, baselines, comment and serve, run as a user would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "../support/project_fixture.hpp"
#include "http/app.hpp"
#include "murdal_process.hpp"
#include "platform/json_text.hpp"

namespace murdal::cli {
namespace {

namespace fs = std::filesystem;
using murdal::testing::Outcome;
using murdal::testing::read_text;
using murdal::testing::run_murdal;
using murdal::testing::TempDir;
using murdal::testing::write_small_project;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class DataCommands : public ::testing::Test {
 protected:
  std::string root() const { return project.path().string(); }
  // Each call stores one more run under .murdal and gives back its id; the project has to be
  // written first.
  std::string check() {
    Outcome o = run_murdal({"check", root(), "--format", "json"});
    return json_text::parse(o.out)["run_id"];
  }
  // GoogleTest builds a new fixture for each test, so the folder starts empty, and a test that
  // needs a project writes it itself.
  TempDir project;
};

TEST_F(DataCommands, HistoryBaselinesAndRunShowPrintWhatTheApiAnswers) {
  write_small_project(project.path());
  // The initialisers run from left to right, so first is the older run, and history is expected to
  // list it first.
  const std::string first = check(), second = check();

  Outcome history = run_murdal({"history", root(), "--format", "json"});
  ASSERT_EQ(history.status, 0) << history.err;
  Json runs = json_text::parse(history.out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["run_id"], first);
  EXPECT_EQ(runs[1]["run_id"], second);

  Outcome table = run_murdal({"history", root()});
  EXPECT_THAT(table.out, StartsWith("RUN  "));
  EXPECT_THAT(table.out, HasSubstr(first));

  Outcome baselines = run_murdal({"baselines", root(), "--format", "json"});
  // Two checks of unchanged inputs share one baseline, hence a count of 2.
  EXPECT_EQ(json_text::parse(baselines.out)["baselines"][0]["run_count"], 2);

  Outcome shown = run_murdal({"run", "show", first, root(), "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The JSON output is the stored file byte for byte, plus one newline.
  EXPECT_EQ(shown.out, read_text(project.path() / ".murdal" / "runs" / (first + ".json")) + "\n");
  Outcome console = run_murdal({"run", "show", first, root()});
  EXPECT_THAT(console.out, HasSubstr("Violations: 5\n"));

  Outcome missing = run_murdal({"run", "show", "run-none", root()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: Run not found: run-none\n");
}

TEST_F(DataCommands, ReadingAFolderWithoutStateCreatesNothing) {
  for (const char* command : {"history", "baselines"}) {
    Outcome o = run_murdal({command, root()});
    EXPECT_EQ(o.status, 0) << o.err;
  }
  Outcome comments = run_murdal({"comment", "list", root(), "--format", "json"});
  EXPECT_EQ(comments.out, "{\n  \"comments\": []\n}\n");
  // Covers the three commands above together: reading may not create .murdal or anything else in
  // the folder.
  EXPECT_TRUE(fs::is_empty(project.path()));

  Outcome nowhere = run_murdal({"history", root() + "/nowhere"});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.err, "Error: Project root does not exist: " + root() + "/nowhere\n");
}

TEST_F(DataCommands, CommentsAreAddedListedAndWithdrawn) {
  // No check was run in this folder, so run-1 is no stored run: a comment may name a target that
  // is unknown. The blanks around the body are dropped.
  Outcome added =
      run_murdal({"comment", "add", root(), "--target-type", "run", "--target-id", "run-1",
                  "--author", "Aiko", "--body", "  Looks fine.  ", "--format", "json"});
  ASSERT_EQ(added.status, 0) << added.err;
  Json comment = json_text::parse(added.out);
  EXPECT_EQ(comment["body"], "Looks fine.");
  const std::string id = comment["comment_id"];

  Outcome blank = run_murdal(
      {"comment", "add", root(), "--target-type", "general", "--author", "Aiko", "--body", "   "});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "Error: Comment body cannot be empty\n");
  // The case of the target type matters, and a wrong one ends with status 2, unlike the status 1
  // of a blank body or an unknown comment.
  Outcome bad_type = run_murdal(
      {"comment", "add", root(), "--target-type", "Run", "--author", "A", "--body", "b"});
  EXPECT_EQ(bad_type.status, 2);

  Outcome listed =
      run_murdal({"comment", "list", root(), "--target-type", "run", "--target-id", "run-1"});
  EXPECT_THAT(listed.out, HasSubstr(id + "  "));
  EXPECT_THAT(listed.out, HasSubstr("\n  Looks fine.\n"));

  Outcome deleted = run_murdal({"comment", "delete", id, root(), "--format", "json"});
  EXPECT_EQ(json_text::parse(deleted.out)["status"], "deleted");
  EXPECT_EQ(run_murdal({"comment", "list", root()}).out, "No comments.\n");
  Outcome unknown = run_murdal({"comment", "delete", "C-1999-001", root()});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "Error: Comment not found: C-1999-001\n");
}

// Starts `murdal serve` with stderr into a file and waits for its start line.
struct ServeProcess {
  explicit ServeProcess(const std::vector<std::string>& extra) {
    pid = fork();
    if (pid == 0) {
      // Has to come before execv, since the new program inherits the redirected descriptor.
      std::FILE* err = std::freopen(log_file().c_str(), "w", stderr);
      (void)err;
      // Port 0 lets the system pick a free port, so the real number has to be read from the log.
      std::vector<std::string> args = {murdal::testing::murdal_path(), "serve", "--port", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      // argv points into the strings of args, so args may not change from here on; execv also
      // needs the closing null pointer.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit ends the child without running the test program's
      // exit handlers or destructors.
      _exit(127);
    }
    // The slash after the digits is part of the pattern, so a line still being written cannot
    // yield a port cut short.
    static const std::regex address(R"(on http://[^:]+:(\d+)/)");
    // Waits for roughly 30 seconds at most, 3000 rounds of 10 ms. After that port is still 0,
    // which the tests assert against, printing the log.
    for (int i = 0; i < 3000 && port == 0; ++i) {
      std::smatch m;
      const std::string text = read_text(log_file());
      if (std::regex_search(text, m, address)) port = std::stoi(m[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ServeProcess() {
    // The guard matters because pid is -1 after stop or a failed fork, and kill with -1 signals
    // every process it may reach. This also ends the server when an ASSERT leaves a test early.
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Interrupts the server as Ctrl-C would and gives its exit status, or -1 if a signal ended it.
  // Call it at most once, as it gives up pid.
  int stop() {
    kill(pid, SIGINT);
    int raw = 0;
    waitpid(pid, &raw, 0);
    pid = -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::string log_file() const { return (dir.path() / "stderr").string(); }

  // Destroyed after the destructor's body has ended the server, so the folder of the log outlives
  // the process writing to it.
  TempDir dir;
  pid_t pid = -1;
  int port = 0;
};

TEST(ServeCommand, ServesOnLoopbackUntilInterrupted) {
  ServeProcess server({});
  ASSERT_GT(server.port, 0) << read_text(server.log_file());
  httplib::Client client("127.0.0.1", server.port);
  auto health = client.Get("/gate/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->body,
            std::string(R"({"status":"ok","version":")") + murdal::http::APP_VERSION + "\"}");
  EXPECT_EQ(server.stop(), 0);
  // Read after stop, when the server has ended and will add no more lines.
  const std::string log = read_text(server.log_file());
  EXPECT_THAT(log, HasSubstr(" [INFO] src.api.run: Serving MURDAL Quality Gate API on "
                             "http://127.0.0.1:"));
  EXPECT_THAT(log, HasSubstr("\"GET /gate/health HTTP/1.1\" 200"));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("[WARNING]")));
}

TEST(ServeCommand, AnotherAddressOnlyWithAWarning) {
  ServeProcess server({"--host", "0.0.0.0"});
  ASSERT_GT(server.port, 0) << read_text(server.log_file());
  EXPECT_EQ(server.stop(), 0);
  EXPECT_THAT(read_text(server.log_file()),
              HasSubstr("[WARNING] src.api.run: Serving on 0.0.0.0: any peer on the network can "
                        "now reach the API"));
}

TEST_F(DataCommands, ReportWritesTheReviewPackOfARun) {
  write_small_project(project.path());
  const std::string run_id = check();
  const fs::path pack = project.path() / "pack.html";
  Outcome written = run_murdal({"report", root(), "--run", run_id, "--output", pack.string()});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_THAT(read_text(pack), StartsWith("<!DOCTYPE html>"));
  EXPECT_THAT(read_text(pack), HasSubstr(run_id));

  Outcome printed = run_murdal({"report", root()});  // the latest run, to standard output
  EXPECT_EQ(printed.status, 0);
  EXPECT_THAT(printed.out, HasSubstr(run_id));

  // An id that no run has ends with status 1; the command must not fall back to the latest run, as
  // it does without --run.
  Outcome missing = run_murdal({"report", root(), "--run", "run-20260101-000000-abcdef"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: Run not found: run-20260101-000000-abcdef"));
}

}  // namespace
}  // namespace murdal::cli
