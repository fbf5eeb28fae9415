// Times the verdict stage of a gate check (active waivers with expiry,
// composition, approval state, audit trace; with compare_latest also the
// finding delta against the previous run) beside the whole check, on a
// generated project with about 20,000 findings and 500 active waivers.
// Build and run (project_gen beside the binary writes the project):
//   cmake --preset release
//   cmake --build --preset release --target project_gen verdict_stage_bench
//   build/release/verdict_stage_bench [--n=31000]
// The stage's share of a check: VerdictStage / (GateCheck - VerdictStage).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "delta/delta.hpp"
#include "services/service.hpp"
#include "state/store.hpp"
#include "verdict/composer.hpp"
#include "verdict/trace.hpp"
#include "waiver/waiver.hpp"

namespace {

namespace fs = std::filesystem;
using namespace murdal;

struct Bench {
  fs::path dir;
  services::GateCheckRun first;  // the run before the timed ones
  std::size_t waivers = 0;
};

Bench& bench() {
  static Bench b;
  return b;
}

// 500 entity waivers: every tenth error finding of the first run is waived
// (some findings repeat, so a few waivers match nothing), the rest of the
// waivers name entities that have no finding.
void write_waivers(const Bench& b) {
  waiver::WaiverStore store(b.dir / ".murdal" / "waivers");
  std::size_t count = 0, index = 0;
  for (const auto& v : b.first.gate_result.violations) {
    if (v.severity != models::ViolationSeverity::ERROR || index++ % 10 != 0) continue;
    if (count == 400) break;
    waiver::Waiver w;
    w.waiver_id = "W-2026-" + std::to_string(++count);
    w.check_id = v.check_id;
    w.entity_id = v.entity_id;
    w.rationale = "benchmark";
    w.approved_by = "bench";
    w.expires_at = "2099-12-31";
    store.save(w);
  }
  while (count < 500) {
    waiver::Waiver w;
    w.waiver_id = "W-2026-" + std::to_string(++count);
    w.check_id = "COVERAGE_GAP";
    w.entity_id = "NOPART" + std::to_string(count);
    w.rationale = "benchmark";
    w.approved_by = "bench";
    store.save(w);
  }
}

verdict::WaiverTerms terms_of(const waiver::Waiver& w) {
  return {w.waiver_id,
          w.check_id,
          w.rationale,
          w.approved_by,
          w.expires_at,
          std::string(waiver::to_string(w.scope)),
          [w](const std::string& c, const std::optional<std::string>& e,
              const std::optional<std::string>& b) { return w.matches_violation(c, e, b); }};
}

// The stage's steps for the latest stored run, as the gate-check service
// takes them.
struct Stage {
  const Bench& b;
  std::string run_id;
  state::StateStore store{b.dir};
  std::string baseline = b.first.result["artifact"]["project"]["baseline_id"];
  verdict::ComposeOptions options;
  verdict::GateVerdictResult composed;

  void delta() {
    const auto previous_id = store.get_previous_run_id(run_id);
    if (!previous_id) return;
    auto previous = store.get_run(*previous_id);
    if (!previous) return;
    options.delta = delta::compute_delta(delta::extract_violations_from_artifact(*previous),
                                         b.first.gate_result.violations, *previous_id, run_id);
    options.previous_schema_version = previous->value("schema_version", "");
  }
  void waivers() {
    waiver::WaiverStore store_of_waivers(store.murdal_dir() / "waivers");
    std::vector<waiver::Waiver> all = store_of_waivers.list_all();
    benchmark::DoNotOptimize(waiver::expiry_notices(all, baseline));
    for (const auto& w : store_of_waivers.select_active(std::move(all), baseline))
      options.active_waivers.push_back(terms_of(w));
  }
  void compose() {
    options.baseline_id = baseline;
    options.schema_version = "0.4";
    options.policy = verdict::GateEvaluationPolicy{};
    options.trace_policy = verdict::TraceStoragePolicy{};
    options.fail_on = b.first.config.gate.fail_on;
    composed = verdict::compose_gate_verdict(b.first.gate_result, std::move(options));
  }
  void finish() {
    verdict::write_audit_trace(composed.decision_trace, run_id, store.murdal_dir());
    benchmark::DoNotOptimize(composed.decision_trace.to_list());
    if (composed.delta) benchmark::DoNotOptimize(composed.delta->to_dict());
  }
};

std::string latest_run_id() { return state::StateStore(bench().dir).load_manifest().latest_run_id; }

// The whole check, with and without the finding delta against the run before.
void BM_GateCheck(benchmark::State& state) {
  const Bench& b = bench();
  const bool compare_latest = state.range(0) != 0;
  for (auto _ : state) {
    services::GateCheckRun run =
        services::run_gate_check_full(b.dir, {.compare_latest = compare_latest});
    benchmark::DoNotOptimize(run.result);
  }
  state.counters["findings"] = static_cast<double>(b.first.gate_result.violations.size());
}

// The verdict stage alone, freeing what it built included.
void BM_VerdictStage(benchmark::State& state) {
  const bool compare_latest = state.range(0) != 0;
  const std::string run_id = latest_run_id();
  for (auto _ : state) {
    Stage stage{bench(), run_id};
    if (compare_latest) stage.delta();
    stage.waivers();
    stage.compose();
    stage.finish();
  }
  state.counters["waivers"] = static_cast<double>(bench().waivers);
}

BENCHMARK(BM_GateCheck)
    ->ArgName("compare_latest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_VerdictStage)
    ->ArgName("compare_latest")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  long n = 31000;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--n=", 0) == 0) n = std::stol(arg.substr(4));
  }
  benchmark::Initialize(&argc, argv);

  Bench& b = bench();
  char pattern[] = "/tmp/murdal-verdict-bench-XXXXXX";
  b.dir = mkdtemp(pattern);
  const fs::path gen = fs::absolute(fs::path(argv[0])).parent_path() / "project_gen";
  const std::string command = gen.string() + " " + b.dir.string() + " " + std::to_string(n);
  if (std::system(command.c_str()) != 0) {
    std::cerr << "cannot run " << command << "\n";
    return 1;
  }
  b.first = services::run_gate_check_full(b.dir);
  write_waivers(b);
  services::run_gate_check(b.dir);  // the latest run, with one before it
  b.waivers = waiver::WaiverStore(b.dir / ".murdal" / "waivers").get_active_waivers().size();
  std::cerr << "project: " << n << " parts, " << b.first.gate_result.violations.size()
            << " findings, " << b.waivers << " active waivers\n";

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(b.dir);
  return 0;
}
