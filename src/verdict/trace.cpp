/*
 * Collects the steps behind a gate verdict, renders them at three levels of detail and stores the
 * full form as a JSON file per run. States are normalised to objects as add_step takes them in, so
 * the renderers copy them without checking their type. The storage policy only picks among the
 * renderers. The audit writer needs a valid run id before it takes the folder lock, and it
 * replaces the run's earlier record.
 */
#include "verdict/trace.hpp"

#include <array>
#include <utility>

#include "models/canonical.hpp"
#include "models/enum_text.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode.hpp"
#include "state/record_folder.hpp"

namespace murdal::verdict {
namespace {

namespace fs = std::filesystem;

// Both conversions between level and text read this table, so a new level needs a row here as well
// as in the enum.
constexpr std::array<std::pair<TraceDetailLevel, std::string_view>, 3> kLevels{{
    {TraceDetailLevel::SUMMARY, "summary"},
    {TraceDetailLevel::STANDARD, "standard"},
    {TraceDetailLevel::DETAILED, "detailed"},
}};

Json as_state(Json state) { return state.is_object() ? std::move(state) : Json::object(); }

// Output keys that the standard form keeps.
bool is_summary_key(const std::string& key) {
  // The words are sought anywhere in the lower-cased key: "Waived_Total" and "violation_count"
  // pass, "score" does not, and "account" passes too because it contains "count".
  const std::string lower = unicode::to_lower(key);
  for (std::string_view word : {"verdict", "count", "reason", "waived"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

Json steps_array(const DecisionTrace& trace) {
  Json steps = Json::array();
  for (const auto& s : trace.steps) steps.push_back(s.to_dict());
  return steps;
}

// 2026-03-01T14:02:07.123456: UTC without an offset, no fraction at zero.
std::string audit_timestamp(TimePoint t) {
  std::string stamp = clock_text::format_timestamp(t);
  // The cut is made by length alone, so it relies on format_timestamp ending in a six-character
  // offset; with a bare "Z" it would eat into the seconds.
  return stamp.substr(0, stamp.size() - std::string_view("+00:00").size());
}

}  // namespace

Json DecisionStep::to_dict() const {
  Json out = Json::object();
  out["step"] = step;
  out["description"] = description;
  out["input_state"] = input_state;
  out["output_state"] = output_state;
  out["applied"] = applied;
  return out;
}

void DecisionTrace::add_step(std::string step, std::string description, Json input_state,
                             Json output_state, bool applied) {
  // The braces fill DecisionStep in declaration order. Swapping its two Json members would still
  // compile and would silently exchange input and output.
  steps.push_back({std::move(step), std::move(description), as_state(std::move(input_state)),
                   as_state(std::move(output_state)), applied});
}

std::vector<std::string> DecisionTrace::to_list() const {
  std::vector<std::string> lines;
  lines.reserve(steps.size());
  for (const auto& s : steps)
    lines.push_back(s.step + ": " + s.description + (s.applied ? " [APPLIED]" : ""));
  return lines;
}

Json DecisionTrace::to_standard() const {
  Json steps_out = Json::array();
  for (const auto& s : steps) {
    Json entry = Json::object();
    entry["step"] = s.step;
    entry["description"] = s.description;
    entry["applied"] = s.applied;
    Json output = Json::object();
    for (auto it = s.output_state.begin(); it != s.output_state.end(); ++it)
      if (is_summary_key(it.key())) output[it.key()] = it.value();
    // A step whose output {"score": 90} has no key to keep gets no "output" member at all, so
    // readers must treat it as optional.
    if (!output.empty()) entry["output"] = std::move(output);
    steps_out.push_back(std::move(entry));
  }
  return Json{{"decision_trace", std::move(steps_out)}};
}

Json DecisionTrace::to_dict() const { return Json{{"decision_trace", steps_array(*this)}}; }

std::string_view to_string(TraceDetailLevel level) { return models::enum_text(kLevels, level); }

TraceDetailLevel trace_detail_level_from_string(std::string_view text) {
  return models::enum_from_text(kLevels, text, "TraceDetailLevel");
}

Json TraceStoragePolicy::format_for_artifact(const DecisionTrace& trace) const {
  return trace.to_list();
}

Json TraceStoragePolicy::format_for_api(const DecisionTrace& trace) const {
  switch (api_level) {
    case TraceDetailLevel::SUMMARY:
      return trace.to_list();
    case TraceDetailLevel::DETAILED:
      return trace.to_dict();
    // STANDARD lands here, and so would a value outside the enum.
    default:
      return trace.to_standard();
  }
}

Json TraceStoragePolicy::format_for_audit(const DecisionTrace& trace) const {
  return trace.to_dict();
}

fs::path write_audit_trace(const DecisionTrace& trace, const std::string& run_id,
                           const fs::path& state_dir, const Clock& clock) {
  const state::RecordFolder audit(state_dir / "audit",
                                  {.kind = "audit trace", .suffix = "_decision_trace.json"});
  // Built before the id is checked because the error message names the path.
  const fs::path path = audit.dir() / (run_id + audit.form().suffix);
  // A run id that could leave the audit folder names no file of it.
  if (!state::is_safe_id(run_id))
    throw AuditTraceError("Failed to write audit trace to " + path.string() + ": invalid run id");

  Json record = Json::object();
  record["timestamp"] = audit_timestamp(clock.now());
  record["run_id"] = run_id;
  // The bare step array goes in here, without the "decision_trace" wrapper that to_dict adds.
  record["trace"] = steps_array(trace);
  // Rendering happens before the lock is taken, which keeps the lock short, and outside the try,
  // so a failure here is not turned into AuditTraceError.
  const std::string text = json_text::dump(record, 2, /*ensure_ascii=*/true);
  try {
    FileLock lock = audit.lock();
    audit.write_text(run_id, text);
  } catch (const std::exception& e) {
    throw AuditTraceError("Failed to write audit trace to " + path.string() + ": " + e.what());
  }
  return path;
}

}  // namespace murdal::verdict
