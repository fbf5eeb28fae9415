// TraceService: a component's whole trace for the web interface (GET
// /gate/component): its BOM line and the FMEA rows that link it as they stand
// in the files, the nets it is on and the parts it meets there, its findings in
// the latest run with the waivers that cover them, its findings' life over the
// recorded runs (first seen, runs persisted, when resolved) and the comments
// on them. Reads only; input reads are confined to the project folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/json_text.hpp"
#include "services/errors.hpp"

namespace murdal::services {

class TraceService {
 public:
  explicit TraceService(std::filesystem::path project_root);

  // reference; source (what GET /gate/source answers for it); nets [{name,
  // pins, parts (the first 50 in name order), parts_total}] (null when no schematic is configured
  // or it cannot be read, with nets_error saying why); latest_run_id; findings [{finding_key,
  // check_id, severity, entity_id, message, waived_by}]; waivers (the records that cover those
  // findings or name the component); history {runs_total, runs_read, first_seen, findings
  // [{finding_key, check_id, first_seen, last_seen, runs, resolved_in}]} over the newest `max_runs`
  // runs; comments on the component or its findings. InvalidArgumentError without a reference.
  Json component_trace(const std::string& reference, std::size_t max_runs = 200);

 private:
  std::filesystem::path project_root_;
};

}  // namespace murdal::services
