// Several processes writing one project, and writers killed mid-write: no run
// may be lost from the manifest, and nothing under .murdal/ may be left torn.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <sstream>

#include "../support/temp_files.hpp"
#include "platform/json_text.hpp"
#include "state/store.hpp"

namespace {

namespace fs = std::filesystem;
using murdal::Json;
using murdal::testing::read_text;
using murdal::testing::TempDir;
using namespace murdal::state;

// One gate check's worth of store work, as the service does it.
void store_one_run(const fs::path& project, int writer) {
  // A new store for each run keeps nothing in memory from the run before. Resolving the baseline
  // and saving the run are two separate calls, so another process can get in between them.
  StateStore store(project);
  // The hashes are the same in every process and every round, so all runs resolve to one baseline
  // by fingerprint.
  InputHashes hashes{{"bom", std::string(64, 'a')}, {"fmea", std::string(64, 'b')}};
  const std::string baseline = store.resolve_baseline(std::nullopt, "demo", hashes);
  // run_id, timestamp and baseline_id are placeholders that save_run overwrites in the artifact.
  // The writer field stays and tells later whose run a file holds.
  Json artifact = {{"schema_version", "0.4"},
                   {"run_id", "provisional"},
                   {"timestamp", ""},
                   {"project", {{"name", "demo"}, {"baseline_id", nullptr}}},
                   {"scoring", {{"score", 80}}},
                   {"violations", Json::array()},
                   {"gate_verdict", {{"verdict", "WARN"}}},
                   {"writer", writer},
                   {"padding", std::string(4096, 'x')}};
  store.save_run(artifact, "demo", baseline, hashes);
}

// Temporary files end in ".tmp" and are left out here, so only finished run files count. Before
// the first save there is no folder, which gives an empty list.
std::vector<fs::path> run_files(const fs::path& project) {
  std::vector<fs::path> out;
  const fs::path runs = project / ".murdal" / "runs";
  if (!fs::exists(runs)) return out;
  for (const auto& e : fs::directory_iterator(runs))
    if (e.path().extension() == ".json") out.push_back(e.path());
  return out;
}

TEST(ParallelWritersTest, EveryRunOfEveryProcessReachesTheManifest) {
  TempDir dir;
  constexpr int kWriters = 2;
  constexpr int kRunsEach = 25;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // read() reports end of file only when every copy of the write end is closed. A child that
      // kept its own copy open would wait for itself forever.
      close(gate[1]);
      char c;
      (void)!read(gate[0], &c, 1);  // start together when the parent closes the pipe
      int rc = 0;
      try {
        for (int i = 0; i < kRunsEach; ++i) store_one_run(dir.path(), w);
      } catch (const std::exception& e) {
        std::cerr << "writer " << w << ": " << e.what() << "\n";
        rc = 1;
      }
      // _exit ends the child on the spot: it neither carries on into the parent's assertions nor
      // runs destructors on its copies of objects such as dir, which the other processes still
      // use.
      _exit(rc);
    }
    pids.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    // Every writer has to be finished before the store is read, or the counts below would race
    // with the last saves. A nonzero status means a writer caught an exception.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  StateStore store(dir.path());
  const Manifest& m = store.load_manifest();
  // 2 writers with 25 runs each make 50. A manifest update lost between two processes would leave
  // fewer, while the run files would still be there.
  EXPECT_EQ(m.runs.size(), static_cast<std::size_t>(kWriters * kRunsEach));
  EXPECT_EQ(run_files(dir.path()).size(), m.runs.size());
  std::map<int, int> per_writer;
  for (const auto& [id, record] : m.runs) {
    auto artifact = store.get_run(id);
    ASSERT_TRUE(artifact) << id;
    // Counting by the writer stored inside each artifact also catches a run that one process
    // overwrote with its own: the total could still fit, but the split wouldn't be 25 and 25.
    ++per_writer[artifact->at("writer").get<int>()];
  }
  EXPECT_EQ(per_writer, (std::map<int, int>{{0, kRunsEach}, {1, kRunsEach}}));
  // Same inputs everywhere: one baseline, holding every run.
  ASSERT_EQ(m.baselines.size(), 1u);
  EXPECT_EQ(m.baselines.begin()->second.run_ids.size(), m.runs.size());
}

TEST(CrashTest, KilledWritersLeaveNothingTornOrLost) {
  TempDir dir;
  // The seed goes into the failure messages so the same delays can be tried again; where a kill
  // lands in the writer's work still depends on the machine.
  const unsigned seed =
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::mt19937 rng(seed);
  // Kill anywhere within a few saves: calibrate on this machine's flush speed.
  const auto start = std::chrono::steady_clock::now();
  // This save does more than set the time scale: it leaves one run and the state folder in place,
  // so the checks below have something to read even if no killed writer finishes a save.
  store_one_run(dir.path(), -1);
  const auto one_save = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // The delay runs from 0 to three saves, but the upper end is never below 2000 µs. A save of 5 ms
  // gives 0 to 15 ms; one of 400 µs would give 1200 and is raised to 2000.
  std::uniform_int_distribution<long> delay_us(0, std::max<long>(3 * one_save.count(), 2000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);

  int kills = 0;
  // Stops after 60 kills or 12 seconds, whichever comes first, so a slow disk shortens the test
  // instead of stalling it.
  for (int i = 0; i < 60 && std::chrono::steady_clock::now() < deadline; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        // The loop ends only by an exception, so a child that exits by itself always means the
        // store failed.
        for (;;) store_one_run(dir.path(), i);
      } catch (const std::exception& e) {
        std::cerr << "writer: " << e.what() << "\n";
      }
      _exit(1);
    }
    usleep(static_cast<useconds_t>(delay_us(rng)));
    // SIGKILL can't be caught, so the writer gets no chance to clean up. If the child has already
    // exited, it remains a zombie until waitpid, and the status still shows its own exit.
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed on its own (seed " << seed << ")";
    ++kills;
  }

  // Every file that is not a hidden temporary or the lock file holds whole JSON.
  const std::regex temp_name(R"(\.murdal_[a-z0-9_]{8}\.tmp)");
  int leftovers = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / ".murdal")) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name == StateStore::LOCK_FILE) continue;
    if (name.ends_with(".tmp")) {
      // A killed writer can't remove its temporary file, so leftovers are allowed and only their
      // name is checked.
      EXPECT_TRUE(std::regex_match(name, temp_name)) << name;
      ++leftovers;
      continue;
    }
    EXPECT_NO_THROW({
      Json j = murdal::json_text::parse(read_text(e.path()));
      EXPECT_TRUE(j.is_object()) << e.path();
    }) << e.path()
       << " (seed " << seed << ")";
  }

  StateStore store(dir.path());
  Manifest manifest;
  ASSERT_NO_THROW(manifest = store.load_manifest()) << "seed " << seed;
  // One run comes from the timing save, so more than one means that a killed writer finished at
  // least one.
  EXPECT_GT(manifest.runs.size(), 1u) << "no writer got a run in; seed " << seed;
  for (const auto& [id, record] : manifest.runs) {
    auto artifact = store.get_run(id);
    // The manifest must never name a run whose file isn't there, so a run file has to be complete
    // before its entry is written.
    ASSERT_TRUE(artifact) << "manifest lists a missing run " << id << " (seed " << seed << ")";
    EXPECT_EQ(artifact->at("run_id"), id);
  }
  for (const auto& [bid, baseline] : manifest.baselines)
    for (const auto& run_id : baseline.run_ids) EXPECT_TRUE(manifest.runs.contains(run_id));

  const auto files = run_files(dir.path());
  // The other way round is allowed: a kill between the run file and the manifest leaves a file the
  // manifest doesn't list. The rebuild below then picks up such files, so its count must match
  // exactly.
  EXPECT_GE(files.size(), manifest.runs.size());
  Manifest rebuilt = StateStore(dir.path()).rebuild_index();
  EXPECT_EQ(rebuilt.runs.size(), files.size());
  for (const auto& f : files) EXPECT_TRUE(rebuilt.runs.contains(f.stem().string())) << f;

  std::cout << "[ stats    ] " << kills << " kills, " << manifest.runs.size() << " runs indexed, "
            << files.size() << " run files, " << leftovers << " temporary files left, seed " << seed
            << "\n";
}

}  // namespace
