// Times reading a project's manifest and answering its run history, at
// 5,000 runs by default (--runs=N), each run record as a check writes it
// (three input hashes). The manifest is written once into a scratch folder.
//   cmake --preset release && cmake --build --preset release --target manifest_read_bench
//   build/release/manifest_read_bench [--runs=5000]
// ReadChangedManifest reads a manifest whose bytes changed since the last
// read (the first read after a check, and every read of a one-shot command);
// ReadSameManifest one this process has read before (a server's next history
// request); ParseTree is a plain JSON parse of the text into one tree, and
// LexOnly the JSON library's scan of it without building anything.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/json_text.hpp"
#include "services/history_service.hpp"
#include "state/models.hpp"
#include "state/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murdal;

long g_runs = 5000;

struct Project {
  fs::path root;
  std::string text;  // the manifest as stored
};

state::Manifest manifest_of(long runs) {
  state::Manifest m;
  m.project_id = "bench-board";
  state::BaselineMetadata baseline;
  baseline.baseline_id = "B-20260101-001";
  baseline.baseline_fingerprint = "0123abcd";
  baseline.project_id = m.project_id;
  baseline.created_at = "2026-01-01T00:00:00+00:00";
  for (long i = 0; i < runs; ++i) {
    state::RunRecord r;
    char id[64];
    std::snprintf(id, sizeof id, "run-20260101-%06ld-%06lx", i % 240000, i);
    r.run_id = id;
    r.timestamp = "2026-01-01T00:00:00." + std::to_string(100000 + i) + "+00:00";
    r.project_id = m.project_id;
    r.baseline_id = baseline.baseline_id;
    r.score = 40 + i % 60;
    r.verdict = i % 3 ? "WARN" : "FAIL";
    r.violation_count = 1000 + i % 100;
    r.input_hashes.insert_or_assign("bom", std::string(64, 'a'));
    r.input_hashes.insert_or_assign("fmea", std::string(64, 'b'));
    r.input_hashes.insert_or_assign("netlist", std::string(64, 'c'));
    r.artifact_path = r.run_id + ".json";
    baseline.run_ids.push_back(r.run_id);
    const std::string key = r.run_id;
    m.runs.insert_or_assign(key, std::move(r));
  }
  m.baselines.insert_or_assign(baseline.baseline_id, baseline);
  m.latest_run_id = m.runs.empty() ? "" : (--m.runs.end())->first;
  m.latest_baseline_id = baseline.baseline_id;
  return m;
}

Project& project() {
  static Project p = [] {
    Project made;
    char tmpl[] = "/tmp/murdal-manifest-bench.XXXXXX";
    made.root = mkdtemp(tmpl);
    state::StateStore store(made.root);
    store.init();
    store._save_manifest(manifest_of(g_runs));
    std::ifstream in(store.manifest_path(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    made.text = text.str();
    return made;
  }();
  return p;
}

// Flips one byte of the manifest's project id, so the next read meets new bytes.
void change_manifest(Project& p) {
  const std::size_t at = p.text.find("bench-board");
  p.text[at] = p.text[at] == 'b' ? 'B' : 'b';
  std::ofstream(state::StateStore(p.root).manifest_path(), std::ios::binary) << p.text;
}

void BM_ReadChangedManifest(benchmark::State& s) {
  Project& p = project();
  for (auto _ : s) {
    s.PauseTiming();
    change_manifest(p);
    s.ResumeTiming();
    state::StateStore store(p.root);
    benchmark::DoNotOptimize(store.load_manifest().runs.size());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * p.text.size()));
  s.counters["runs"] = static_cast<double>(g_runs);
}
BENCHMARK(BM_ReadChangedManifest)->Unit(benchmark::kMillisecond);

void BM_ReadSameManifest(benchmark::State& s) {
  const Project& p = project();
  for (auto _ : s) {
    state::StateStore store(p.root);
    benchmark::DoNotOptimize(store.load_manifest().runs.size());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * p.text.size()));
}
BENCHMARK(BM_ReadSameManifest)->Unit(benchmark::kMillisecond);

void BM_ParseTree(benchmark::State& s) {
  const Project& p = project();
  for (auto _ : s) benchmark::DoNotOptimize(json_text::parse(p.text).size());
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * p.text.size()));
}
BENCHMARK(BM_ParseTree)->Unit(benchmark::kMillisecond);

struct NullEvents {
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(Json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

void BM_LexOnly(benchmark::State& s) {
  const Project& p = project();
  for (auto _ : s) {
    NullEvents events;
    benchmark::DoNotOptimize(Json::sax_parse(p.text, &events));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * p.text.size()));
}
BENCHMARK(BM_LexOnly)->Unit(benchmark::kMillisecond);

// What GET /gate/history sends, built anew and as kept for the same manifest.
void BM_RunHistoryBuilt(benchmark::State& s) {
  const Project& p = project();
  for (auto _ : s) {
    Json answer = Json::object();
    answer["runs"] = services::HistoryService(p.root).get_run_history();
    benchmark::DoNotOptimize(json_text::dump(answer, -1, false).size());
  }
}
BENCHMARK(BM_RunHistoryBuilt)->Unit(benchmark::kMillisecond);

void BM_RunHistoryText(benchmark::State& s) {
  const Project& p = project();
  for (auto _ : s)
    benchmark::DoNotOptimize(services::HistoryService(p.root).get_run_history_text()->size());
}
BENCHMARK(BM_RunHistoryText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--runs=", 7) == 0) g_runs = std::atol(argv[i] + 7);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(project().root, ec);
  return 0;
}
