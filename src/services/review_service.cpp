#include "services/review_service.hpp"

#include <iterator>
#include <vector>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "config/loader.hpp"
#include "decision/change_rules.hpp"
#include "decision/decision.hpp"
#include "diff/diff.hpp"

namespace murdal::services {
namespace {

// Runs one reader; its error leaves naming the input it was reading.
template <typename F>
auto read_input(const char* which, const std::string& path, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::exception& e) {
    throw ReviewInputError(std::string(which) + " (" + path + "): " + e.what());
  }
}

// Both revisions are read as the gate check reads its inputs, with the default settings.
std::vector<models::Component> read_bom(const std::string& path) {
  return adapters::read_bom(path, config::BomSettings{}).components;
}

// With the requirement-id column, which the change rules read.
std::vector<models::FMEAItem> read_fmea(const std::string& path) {
  return adapters::read_fmea(path, config::FmeaSettings{},
                             adapters::FmeaReadOptions{.requirement_ids = true})
      .items;
}

}  // namespace

ReviewRun run_review(const ReviewRequest& request) {
  auto old_components =
      read_input("old BOM", request.old_bom, [&] { return read_bom(request.old_bom); });
  auto new_components =
      read_input("new BOM", request.new_bom, [&] { return read_bom(request.new_bom); });
  auto old_rows =
      read_input("old FMEA", request.old_fmea, [&] { return read_fmea(request.old_fmea); });
  auto new_rows =
      read_input("new FMEA", request.new_fmea, [&] { return read_fmea(request.new_fmea); });

  std::vector<models::DiffEvent> events = diff::diff_bom(old_components, new_components);
  std::vector<models::DiffEvent> fmea_events = diff::diff_fmea(old_rows, new_rows);
  events.insert(events.end(), std::make_move_iterator(fmea_events.begin()),
                std::make_move_iterator(fmea_events.end()));

  ReviewRun run;
  run.rules_path =
      request.rules ? std::filesystem::path(*request.rules) : decision::default_rules_path();
  auto results =
      decision::evaluate_rules(events, new_rows, new_components, old_rows, run.rules_path);
  run.result = decision::decide(results, events);
  return run;
}

}  // namespace murdal::services
