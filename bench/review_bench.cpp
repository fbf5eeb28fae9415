// Times the revision review on a large project: diff_bom + diff_fmea +
// evaluate_rules over two revisions of 50,000 components and 50,000 FMEA
// rows, with 10 % of each changed between them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "decision/change_rules.hpp"
#include "diff/diff.hpp"

namespace {

using murdal::models::Component;
using murdal::models::ComponentFields;
using murdal::models::FMEAItem;

constexpr int kCount = 50'000;

std::string ref(int i) {
  static const char* kPrefixes[] = {"R", "C", "U", "L", "D", "Q", "J", "TP"};
  return kPrefixes[i % 8] + std::to_string(i);
}

struct Revisions {
  std::vector<Component> old_bom, new_bom;
  std::vector<FMEAItem> old_fmea, new_fmea;
};

// Per block of ten records one is changed: additions, removals, value and
// footprint changes for parts; severity rises, control changes, rating
// changes, additions and removals for rows.
Revisions make_revisions() {
  Revisions r;
  for (int i = 0; i < kCount; ++i) {
    ComponentFields f{.reference = ref(i),
                      .value = std::to_string(i % 97) + "k",
                      .category = "Passive",
                      .part_number = "PN-" + std::to_string(i),
                      .manufacturer = "Acme",
                      .description = "Part " + std::to_string(i),
                      .footprint = "0603"};
    r.old_bom.emplace_back(f);
    switch (i % 10 == 0 ? (i / 10) % 3 : -1) {
      case 0:
        f.reference = ref(i) + "A";
        break;  // removal and addition
      case 1:
        f.value = "4.7k";
        break;  // value change
      case 2:
        f.footprint = "0402", f.description += " (rev B)";
        break;
      default:
        break;
    }
    r.new_bom.emplace_back(f);

    FMEAItem row;
    row.id = "FMEA-" + std::to_string(100000 + i);
    row.item = ref(i) + " " + (i % 2 ? "regulator stage" : "input filter");
    row.function = "Function " + std::to_string(i % 50);
    row.failure_mode = "Mode " + std::to_string(i % 13);
    row.severity = 5 + i % 5;
    row.occurrence = 1 + i % 7;
    row.detection = 1 + i % 9;
    row.prevention_control = "Derating";
    row.detection_control = "Bench test";
    row.linked_components = {ref(i)};
    row.safety_relevant = row.severity >= 9;
    if (row.safety_relevant) row.requirement_ids = {"REQ-" + std::to_string(i), "REQ-X"};
    r.old_fmea.push_back(row);
    switch (i % 10 == 5 ? (i / 10) % 4 : -1) {
      case 0:
        row.severity = 9;
        break;  // rise, control unchanged
      case 1:
        row.detection_control = "HIL test";
        break;
      case 2:
        row.occurrence += 1;
        break;
      case 3:
        row.id += "-B";
        break;  // removal and addition
      default:
        break;
    }
    r.new_fmea.push_back(row);
  }
  return r;
}

void BM_Review(benchmark::State& state) {
  const Revisions r = make_revisions();
  std::size_t events = 0, results = 0;
  for (auto _ : state) {
    auto all = murdal::diff::diff_bom(r.old_bom, r.new_bom);
    auto fmea = murdal::diff::diff_fmea(r.old_fmea, r.new_fmea);
    all.insert(all.end(), fmea.begin(), fmea.end());
    auto found = murdal::decision::evaluate_rules(all, r.new_fmea, r.new_bom, r.old_fmea);
    events = all.size();
    results = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["events"] = static_cast<double>(events);
  state.counters["results"] = static_cast<double>(results);
}
BENCHMARK(BM_Review)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
