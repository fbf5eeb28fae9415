#include "services/review_service.hpp"

#include <iterator>
#include <vector>

#include "adapters/bom.hpp"
#include "decision/change_rules.hpp"
#include "decision/decision.hpp"
#include "diff/diff.hpp"
#include "parsers/fmea_excel.hpp"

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

}  // namespace

ReviewRun run_review(const ReviewRequest& request) {
  auto old_components =
      read_input("old BOM", request.old_bom, [&] { return adapters::parse_bom(request.old_bom); });
  auto new_components =
      read_input("new BOM", request.new_bom, [&] { return adapters::parse_bom(request.new_bom); });
  auto old_rows = read_input("old FMEA", request.old_fmea,
                             [&] { return parsers::parse_fmea_excel(request.old_fmea); });
  auto new_rows = read_input("new FMEA", request.new_fmea,
                             [&] { return parsers::parse_fmea_excel(request.new_fmea); });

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
