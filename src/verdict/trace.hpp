// The decision trace: how a gate verdict was reached, step by step. The
// verdict composer fills it, the gate-check service adds its approval step,
// and the trace is rendered at three levels of detail (one line per step, a
// standard summary, the full record) and kept as an audit file per run in
// .murdal/audit/. Callers: the verdict composer and the gate-check service.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::verdict {

struct DecisionStep {
  std::string step;         // lower-case words joined by underscores
  std::string description;  // one line
  Json input_state = Json::object();
  Json output_state = Json::object();
  bool applied = false;  // the step triggered a decision or changed the outcome

  // step, description, input_state, output_state, applied.
  Json to_dict() const;
};

struct DecisionTrace {
  std::vector<DecisionStep> steps;  // in the order added; never reordered

  // A null or non-object state becomes an empty object.
  void add_step(std::string step, std::string description, Json input_state = Json::object(),
                Json output_state = Json::object(), bool applied = false);

  // "step: description", plus " [APPLIED]" for applied steps.
  std::vector<std::string> to_list() const;
  // {"decision_trace": [{step, description, applied[, output]}]}: the output
  // keeps only keys whose lower-cased name holds verdict, count, reason or waived.
  Json to_standard() const;
  // {"decision_trace": [step objects in full]}.
  Json to_dict() const;
};

enum class TraceDetailLevel { SUMMARY, STANDARD, DETAILED };
std::string_view to_string(TraceDetailLevel level);
// "summary", "standard" or "detailed"; other text throws models::ValueError.
TraceDetailLevel trace_detail_level_from_string(std::string_view text);
inline bool operator==(TraceDetailLevel a, std::string_view b) { return to_string(a) == b; }

// The detail level per destination. Only api_level chooses a form: the
// artifact always gets the lines and the audit file the full record.
struct TraceStoragePolicy {
  TraceDetailLevel artifact_level = TraceDetailLevel::SUMMARY;
  TraceDetailLevel api_level = TraceDetailLevel::STANDARD;
  TraceDetailLevel audit_level = TraceDetailLevel::DETAILED;

  Json format_for_artifact(const DecisionTrace& trace) const;  // array of lines
  Json format_for_api(const DecisionTrace& trace) const;       // by api_level
  Json format_for_audit(const DecisionTrace& trace) const;     // full form
};

class AuditTraceError : public Error {
 public:
  using Error::Error;
};

// Writes <state_dir>/audit/<run_id>_decision_trace.json ({timestamp without
// offset, run_id, trace}; ASCII only, non-ASCII as \u escapes) atomically and
// durably, replacing an earlier file of that run, and returns its path.
// Creating the audit folder fails with that error unchanged; a failed write is
// AuditTraceError "Failed to write audit trace to {path}: {error}".
std::filesystem::path write_audit_trace(const DecisionTrace& trace, const std::string& run_id,
                                        const std::filesystem::path& state_dir,
                                        const Clock& clock = system_clock());

}  // namespace murdal::verdict
