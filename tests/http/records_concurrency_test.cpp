// Two processes adding waivers and sign-offs to one project at once: every
// record keeps its own id and file, none is lost.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <set>

#include "../support/temp_files.hpp"
#include "signoff/signoff.hpp"
#include "waiver/waiver.hpp"

namespace murdal {
namespace {

namespace fs = std::filesystem;
using murdal::testing::TempDir;

// Runs in each child with stores of its own, so the writers meet only in the files. Writer 1 at
// step 3 names entity "W1-3", which no other call uses; a lost waiver can therefore be noticed by
// its entity as well as by its id.
void add_records(const fs::path& state, int writer, int count) {
  waiver::WaiverStore waivers(state / "waivers");
  signoff::SignoffStore signoffs(state / "signoffs");
  for (int i = 0; i < count; ++i) {
    waivers.create({.check_id = "COVERAGE_GAP",
                    .entity_id = "W" + std::to_string(writer) + "-" + std::to_string(i),
                    .rationale = "accepted",
                    .approved_by = "writer " + std::to_string(writer)});
    signoffs.create({.run_id = "run-" + std::to_string(writer),
                     .decision = "deferred",
                     .reviewer = "writer " + std::to_string(writer)});
  }
}

TEST(ParallelRecordWriters, NoWaiverOrSignoffIsLost) {
  TempDir dir;
  const fs::path state = dir.path() / ".murdal";
  constexpr int kWriters = 2;
  constexpr int kEach = 20;
  // Nothing is ever written to this pipe: its end of file is the start signal.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child must drop its inherited write end, or its own read would never reach end of
      // file and would block for good.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // start together when the parent closes the pipe
      int rc = 0;
      try {
        add_records(state, w, kEach);
      } catch (const std::exception& e) {
        std::cerr << "writer " << w << ": " << e.what() << "\n";
        rc = 1;
      }
      // Leaves without unwinding the copied stack, so a child neither carries on with the test nor
      // destroys its copy of dir.
      _exit(rc);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A writer that threw exits with 1 and stops the test here, before the counts are compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::set<std::string> waiver_ids, entities;
  for (const auto& w : waiver::WaiverStore(state / "waivers").list_all()) {
    waiver_ids.insert(w.waiver_id);
    entities.insert(w.entity_id.value_or(""));
  }
  // 2 writers with 20 records each make 40; a repeated id would shrink this set, and an
  // overwritten file would also lose an entity.
  EXPECT_EQ(waiver_ids.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(entities.size(), static_cast<std::size_t>(kWriters * kEach));

  signoff::SignoffStore signoffs(state / "signoffs");
  std::set<std::string> signoff_ids;
  for (const auto& r : signoffs.list_all()) signoff_ids.insert(r.signoff_id);
  EXPECT_EQ(signoff_ids.size(), static_cast<std::size_t>(kWriters * kEach));
  for (int w = 0; w < kWriters; ++w)
    EXPECT_EQ(signoffs.get_by_run_id("run-" + std::to_string(w)).size(),
              static_cast<std::size_t>(kEach));
}

}  // namespace
}  // namespace murdal
