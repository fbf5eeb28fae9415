// The finding delta between two runs: every finding is new (only in the
// current run), resolved (only in the earlier one) or persistent (in both).
// Findings are matched by finding_key alone, so a finding keeps its identity
// when its message or evidence changes. Stored runs are read back from their
// run artifacts. Callers: the gate-check service (latest run against the one
// before it) and the history interface (any two stored runs).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/canonical.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"
#include "state/store.hpp"

namespace murdal::delta {

class DeltaError : public Error {
 public:
  using Error::Error;
};

enum class FindingDeltaType { NEW, RESOLVED, PERSISTENT };
std::string_view to_string(FindingDeltaType t);
// "new", "resolved" or "persistent"; other text throws models::ValueError.
FindingDeltaType finding_delta_type_from_string(std::string_view text);
inline bool operator==(FindingDeltaType a, std::string_view b) { return to_string(a) == b; }

struct FindingDelta {
  FindingDeltaType delta_type = FindingDeltaType::NEW;
  std::optional<models::Violation> current;   // new and persistent findings
  std::optional<models::Violation> previous;  // resolved and persistent findings
  std::string finding_key;

  // delta_type, finding_key, then "current" and "previous" when present, each
  // with check_id, entity_id, entity_type, issue_code, location_hint,
  // severity and message.
  Json to_dict() const;
};

struct DeltaResult {
  std::string base_run_id;
  std::string current_run_id;
  std::vector<FindingDelta> new_findings;
  std::vector<FindingDelta> resolved_findings;
  std::vector<FindingDelta> persistent_findings;
  std::string schema_version;  // the comparison leaves it empty

  std::size_t improvement_count() const { return resolved_findings.size(); }
  std::size_t regression_count() const { return new_findings.size(); }
  std::size_t total_delta_count() const {
    return new_findings.size() + resolved_findings.size() + persistent_findings.size();
  }

  // base_run_id, current_run_id, schema_version, new_count, resolved_count,
  // persistent_count, new_findings, resolved_findings, persistent_findings.
  Json to_dict() const;
};

// Each list is indexed by finding key (the last violation of a key stands for
// it); the three result lists are in ascending key order. The violations move
// into the result (pass copies of those still needed). Never throws.
DeltaResult compute_delta(std::vector<models::Violation> previous,
                          std::vector<models::Violation> current,
                          const std::string& base_run_id = "",
                          const std::string& current_run_id = "");

// The violations of a stored run artifact, in stored order. Elements that are
// not objects are skipped; missing keys take defaults; a severity other than
// exactly "error" reads as warning; an empty finding key is recomputed.
// Throws DeltaError when "violations" is present but not an array.
std::vector<models::Violation> extract_violations_from_artifact(const Json& artifact);

// A stored run read for its findings: they are taken from its file as it is
// parsed, so a large run is never held as JSON. Found as StateStore::get_run
// would find it; a run that is an empty object counts as none.
class StoredRun {
 public:
  StoredRun(const state::StateStore& store, const std::string& run_id);
  StoredRun(const StoredRun&) = delete;  // the reading points here
  StoredRun& operator=(const StoredRun&) = delete;

  bool found() const;
  // The run without its "violations" (empty when not found).
  const Json& rest() const { return rest_; }
  // extract_violations_from_artifact of the whole run, with its DeltaError.
  std::vector<models::Violation> take_violations();

 private:
  std::vector<models::Violation> read_;
  bool had_list_ = false;
  bool readable_ = false;
  Json rest_ = Json::object();
};

}  // namespace murdal::delta
