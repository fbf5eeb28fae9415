// Fills a project's state directory with many stored runs, for timing the
// history endpoints:
//   history_gen PROJECT_DIR COUNT
// Runs the gate once on the project (which must hold .murdal.yml and its
// inputs), then writes COUNT-1 more run files from that artifact, one second
// apart, each dropping a different finding so that diffs have content, and
// re-indexes the manifest once (saving each run through the store would
// rewrite the growing manifest COUNT times).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.hpp"
#include "services/service.hpp"
#include "state/models.hpp"
#include "state/store.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace murdal;
  if (argc != 3) {
    std::fprintf(stderr, "usage: history_gen PROJECT_DIR COUNT\n");
    return 2;
  }
  const fs::path root = argv[1];
  const long count = std::atol(argv[2]);
  Json first = services::run_gate_check(root)["artifact"];
  state::StateStore store(root);
  const TimePoint start = system_clock().now() - std::chrono::hours(24 * 365);
  const Json& violations = first["violations"];
  for (long i = 1; i < count; ++i) {
    const TimePoint t = start + std::chrono::seconds(i);
    Json artifact = first;
    artifact["run_id"] = state::generate_run_id_at(t);
    artifact["timestamp"] = clock_text::format_timestamp(t);
    if (!violations.empty()) {
      artifact["violations"].erase(static_cast<std::size_t>(i) % violations.size());
    }
    state::_atomic_write_json(store.runs_dir() / (artifact["run_id"].get<std::string>() + ".json"),
                              artifact);
  }
  state::Manifest manifest = store.rebuild_index();
  std::printf("%zu runs in %s\n", manifest.runs.size(), (root / ".murdal").c_str());
  return 0;
}
