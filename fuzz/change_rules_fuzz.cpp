// Change-rule file loader and engine on arbitrary bytes, judged against a
// fixed set of changes that reaches every rule. Rule-file errors are
// expected; anything else is a finding.
#include <cstdint>
#include <string_view>

#include "decision/change_rules.hpp"
#include "fuzz_support.hpp"

namespace {

using murdal::models::DiffEvent;
using murdal::models::DiffEventType;
using murdal::models::FMEAItem;

FMEAItem row(long long severity, const char* control) {
  FMEAItem item;
  item.id = "F1";
  item.item = "Regulator";
  item.linked_components = {"U1"};
  item.severity = severity;
  item.detection_control = control;
  item.safety_relevant = true;
  item.requirement_ids = {"REQ-1"};
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto scratch_file = murdal::fuzz::scratch_path("murdal_rules_fuzz_", ".yaml");
  murdal::fuzz::write_bytes(scratch_file,
                            std::string_view(reinterpret_cast<const char*>(data), size));
  const std::vector<DiffEvent> events = {
      {DiffEventType::COMPONENT_ADDED, "component", "U2", nullptr, "1k"},
      {DiffEventType::COMPONENT_CHANGED, "component", "U1", "a", "b"},
      {DiffEventType::SEVERITY_CHANGED, "fmea", "F1", 6, 9},
  };
  try {
    murdal::decision::evaluate_rules(events, {row(9, "same")}, {}, {row(6, "same")}, scratch_file);
  } catch (const murdal::Error&) {
  }
  return 0;
}
