/*
 * Compares an old and a new revision of a BOM and an FMEA and decides on the changes between them.
 * The four files are read first, then diffed into one list of events, which the change rules
 * evaluate and the decision step sums up. One entry point takes the paths as given; the other
 * resolves them against a project folder, confines the reading to it and returns JSON.
 */
#include "services/review_service.hpp"

#include <iterator>
#include <vector>

#include "adapters/bom.hpp"
#include "adapters/fmea.hpp"
#include "adapters/kicad_schematic.hpp"
#include "config/loader.hpp"
#include "decision/change_rules.hpp"
#include "decision/decision.hpp"
#include "diff/diff.hpp"
#include "platform/input_file.hpp"
#include "reporters/json_out.hpp"

namespace murdal::services {
namespace {

// Runs one reader; its error leaves naming the input it was reading.
template <typename F>
auto read_input(const char* which, const std::string& path, F&& read) -> decltype(read()) {
  // Standard exceptions of any type leave as ReviewInputError, so callers have one type to catch
  // for a bad input.
  try {
    return read();
  } catch (const std::exception& e) {
    throw ReviewInputError(std::string(which) + " (" + path + "): " + e.what());
  }
}

// Both revisions are read as the gate check reads its inputs, with the default settings:
// a KiCad schematic is read as the BOM its symbols make.
std::vector<models::Component> read_bom(const std::string& path) {
  // The path alone decides which reader is used; both yield the same component list, so a
  // schematic can be compared with a CSV BOM.
  if (adapters::is_schematic_path(path))
    return adapters::read_schematic_bom(path, config::BomSettings{}).components;
  return adapters::read_bom(path, config::BomSettings{}).components;
}

// With the requirement-id column, which the change rules read.
std::vector<models::FMEAItem> read_fmea(const std::string& path) {
  return adapters::read_fmea(path, config::FmeaSettings{},
                             adapters::FmeaReadOptions{.requirement_ids = true})
      .items;
}

struct Revisions {
  std::vector<models::Component> old_components, new_components;
  std::vector<models::FMEAItem> old_rows, new_rows;
};

// Reads in a fixed order, and the first failure ends it: if both BOMs are bad, the error names the
// old one.
Revisions read_revisions(const ReviewRequest& request) {
  Revisions r;
  r.old_components =
      read_input("old BOM", request.old_bom, [&] { return read_bom(request.old_bom); });
  r.new_components =
      read_input("new BOM", request.new_bom, [&] { return read_bom(request.new_bom); });
  r.old_rows =
      read_input("old FMEA", request.old_fmea, [&] { return read_fmea(request.old_fmea); });
  r.new_rows =
      read_input("new FMEA", request.new_fmea, [&] { return read_fmea(request.new_fmea); });
  return r;
}

ReviewRun judge(Revisions r, const ReviewRequest& request) {
  std::vector<models::DiffEvent> events = diff::diff_bom(r.old_components, r.new_components);
  std::vector<models::DiffEvent> fmea_events = diff::diff_fmea(r.old_rows, r.new_rows);
  // BOM events stay ahead of FMEA events in the joined list that both the rules and the decision
  // receive.
  events.insert(events.end(), std::make_move_iterator(fmea_events.begin()),
                std::make_move_iterator(fmea_events.end()));

  ReviewRun run;
  // The path used is kept in the run, so a caller can tell which rules applied even when the
  // request named none.
  run.rules_path =
      request.rules ? std::filesystem::path(*request.rules) : decision::default_rules_path();
  auto results =
      decision::evaluate_rules(events, r.new_rows, r.new_components, r.old_rows, run.rules_path);
  run.result = decision::decide(results, events);
  return run;
}

}  // namespace

ReviewRun run_review(const ReviewRequest& request) {
  return judge(read_revisions(request), request);
}

Json review_in_project(const std::filesystem::path& project_root, const ReviewRequest& request) {
  // Paths are resolved in a copy, because the answer below reports the request's own spelling.
  // Read errors, however, name the resolved path.
  ReviewRequest in_project = request;
  for (std::string* path :
       {&in_project.old_bom, &in_project.new_bom, &in_project.old_fmea, &in_project.new_fmea})
    *path = input_file::resolve_input_path(project_root, *path).string();
  // Declared outside the block so the data outlives the confinement, which covers just the four
  // input reads. The rules file is read later, in judge, from its path as given.
  Revisions revisions;
  {
    input_file::Confinement confined(project_root);
    revisions = read_revisions(in_project);
  }
  // Going through the JSON reporter's text gives this answer the same fields as that report, with
  // the inputs added.
  Json answer = json_text::parse(
      reporters::json_out::format_json(judge(std::move(revisions), request).result));
  Json inputs = Json::object();
  inputs["old_bom"] = request.old_bom;
  inputs["new_bom"] = request.new_bom;
  inputs["old_fmea"] = request.old_fmea;
  inputs["new_fmea"] = request.new_fmea;
  answer["inputs"] = std::move(inputs);
  return answer;
}

}  // namespace murdal::services
