#include "rules/consistency.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "models/checks.hpp"
#include "platform/unicode.hpp"
#include "rules/aho_corasick.hpp"

namespace murdal::rules {

using models::Component;
using models::Connection;
using models::FMEAItem;
using models::Violation;
using models::ViolationSeverity;
namespace checks = models::checks;

namespace {

// Rule violations carry entity type and issue code; the list-based functions
// leave both empty (and so get other finding keys).
struct Identity {
  bool enabled;
  std::string entity_type(const char* t) const { return enabled ? t : ""; }
  std::string issue_code(const char* c) const { return enabled ? c : ""; }
};

std::string upper(std::string_view s) { return unicode::to_upper(s); }

// Budgets of the checks whose work multiplies: a row times its linked
// references, the parts of a net taken in pairs. The 200,000-part benchmark
// project stays far below them; one row linking 10,000 references, or 1,000
// parts on one net, would otherwise take gigabytes.
constexpr std::size_t kMaxCoveredPairs = 10'000'000;
constexpr std::size_t kMaxFindings = 500'000;  // over all checks; that benchmark makes 123,000
constexpr std::size_t kMaxCopiedTextBytes = 64u << 20;  // FMEA item text copied into findings

[[noreturn]] void over_budget(models::SourceInput input, const std::string& what,
                              const std::string& limit) {
  throw CheckLimitError(input, what + " more than " + limit + " (the limit)");
}

std::string row_of(const FMEAItem& row) { return "row " + std::to_string(row.source.row) + ": "; }

// Called before each finding is added; `input` is the input whose rows make it.
void check_finding_budget(const std::vector<Violation>& out, models::SourceInput input) {
  if (out.size() >= kMaxFindings)
    over_budget(input, "the findings reach", std::to_string(kMaxFindings));
}

// Evidence maps are built for every finding; append members directly rather
// than through nested initializer lists.
Json evidence(std::initializer_list<std::pair<const char*, Json>> members) {
  Json obj = Json::object();
  auto& map = obj.get_ref<Json::object_t&>();
  map.reserve(members.size());
  for (const auto& [key, value] : members) map.emplace_back(key, value);
  return obj;
}

std::size_t linked_count(const std::vector<FMEAItem>& rows) {
  std::size_t n = 0;
  for (const auto& row : rows) n += row.linked_components.size();
  return n;
}

bool detection_control_missing(const FMEAItem& row) {
  return unicode::trim_view(row.detection_control).empty();
}

// Upper-cased references a row covers: the ones it links and its item.
std::unordered_set<std::string> covered_references(const std::vector<FMEAItem>& rows) {
  std::unordered_set<std::string> covered;
  for (const auto& row : rows) {
    for (const auto& ref : row.linked_components) covered.insert(upper(ref));
    if (!row.item.empty()) covered.insert(upper(row.item));
  }
  return covered;
}

void coverage_gap(std::vector<Violation>& out, const std::vector<Component>& components,
                  const std::vector<FMEAItem>& rows, Identity id) {
  const std::unordered_set<std::string> covered = covered_references(rows);
  for (const auto& c : components) {
    if (covered.count(upper(c.reference))) continue;
    check_finding_budget(out, models::SourceInput::BOM);
    out.emplace_back(models::ViolationFields{
        .check_id = std::string(checks::COVERAGE_GAP.id),
        .severity = ViolationSeverity::ERROR,
        .entity_id = c.reference,
        .message = "BOM component " + c.reference + " (" + c.value + ") has no linked DFMEA entry",
        .recommended_action = "Add DFMEA entry for " + c.reference + " (" + c.value + ")",
        .evidence = evidence({{"bom_value", c.value},
                              {"bom_category", c.category},
                              {"bom_part_number", c.part_number}}),
        .entity_type = id.entity_type("component"),
        .issue_code = id.issue_code("no_fmea_coverage"),
        .source = c.source});
  }
}

void component_mismatch(std::vector<Violation>& out, const std::vector<Component>& components,
                        const std::vector<FMEAItem>& rows, Identity id) {
  struct Indexed {
    const Component* component;
    std::vector<std::string> identifiers;  // upper-cased value and part number
  };
  std::unordered_map<std::string, Indexed> by_ref;
  for (const auto& c : components) {
    std::vector<std::string> identifiers;
    for (const std::string* ident : {&c.value, &c.part_number})
      if (!ident->empty()) identifiers.push_back(upper(*ident));
    by_ref.insert_or_assign(upper(c.reference), Indexed{&c, std::move(identifiers)});  // later wins
  }

  std::size_t copied = 0;
  for (const auto& row : rows) {
    if (row.item.empty()) continue;
    const std::string item_upper = upper(row.item);
    for (const auto& ref : row.linked_components) {
      const std::string ref_upper = upper(ref);
      auto it = by_ref.find(ref_upper);
      if (it == by_ref.end() || item_upper == ref_upper) continue;
      const Component& c = *it->second.component;
      if (c.value.empty()) continue;

      bool matches = false;
      for (const auto& ident : it->second.identifiers)
        // The reference itself never counts as a match.
        if (ident != ref_upper && item_upper.find(ident) != std::string::npos) matches = true;
      if (matches) continue;

      copied += 2 * row.item.size();  // the message and the evidence
      if (copied > kMaxCopiedTextBytes)
        over_budget(models::SourceInput::FMEA,
                    row_of(row) + "the item texts copied into COMPONENT_MISMATCH findings reach",
                    std::to_string(kMaxCopiedTextBytes >> 20) + " MiB");
      check_finding_budget(out, models::SourceInput::FMEA);
      std::string pn = c.part_number.empty() ? "" : " (" + c.part_number + ")";
      out.emplace_back(models::ViolationFields{
          .check_id = std::string(checks::COMPONENT_MISMATCH.id),
          .severity = ViolationSeverity::ERROR,
          .entity_id = ref,
          .message = ref + " \u2014 BOM: " + c.value + pn + ", FMEA item: " + row.item,
          .recommended_action = "Update FMEA rows for " + ref + " to reflect " + c.value,
          .evidence = evidence({{"bom_value", c.value},
                                {"bom_part_number", c.part_number},
                                {"fmea_item", row.item},
                                {"fmea_id", row.id}}),
          .entity_type = id.entity_type("component"),
          .issue_code = id.issue_code("value_mismatch"),
          .source = row.source});
    }
  }
}

void orphan_fmea(std::vector<Violation>& out, const std::vector<Component>& components,
                 const std::vector<FMEAItem>& rows, Identity id) {
  std::unordered_set<std::string> bom;
  for (const auto& c : components) bom.insert(upper(c.reference));
  std::unordered_set<std::string> judged;
  for (const auto& row : rows) {
    for (const auto& ref : row.linked_components) {
      std::string ref_upper = upper(ref);
      if (!judged.insert(ref_upper).second || bom.count(ref_upper)) continue;
      check_finding_budget(out, models::SourceInput::FMEA);
      out.emplace_back(models::ViolationFields{
          .check_id = std::string(checks::ORPHAN_FMEA.id),
          .severity = ViolationSeverity::WARNING,
          .entity_id = ref,
          .message =
              "FMEA references component " + ref + " (in " + row.id + ") but it is not in BOM",
          .recommended_action = "Remove or update FMEA entry " + row.id + " \u2014 component " +
                                ref + " not found in BOM",
          .evidence = evidence({{"fmea_id", row.id}, {"fmea_item", row.item}}),
          .entity_type = id.entity_type("fmea_row"),
          .issue_code = id.issue_code("orphan_reference"),
          .source = row.source});
    }
  }
}

void severity_no_control(std::vector<Violation>& out, const std::vector<FMEAItem>& rows,
                         long long threshold, Identity id) {
  for (const auto& row : rows) {
    if (row.severity < threshold || !detection_control_missing(row)) continue;
    check_finding_budget(out, models::SourceInput::FMEA);
    std::string sev = std::to_string(row.severity);
    out.emplace_back(models::ViolationFields{
        .check_id = std::string(checks::SEVERITY_NO_CONTROL.id),
        .severity = ViolationSeverity::WARNING,
        .entity_id = row.id,
        .message = "FMEA " + row.id + ": Severity=" + sev + " but no detection control specified",
        .recommended_action =
            "Add detection control for " + row.id + " (failure mode: " + row.failure_mode + ")",
        .evidence = evidence({{"fmea_id", row.id},
                              {"severity", row.severity},
                              {"failure_mode", row.failure_mode},
                              {"detection_control", row.detection_control}}),
        .entity_type = id.entity_type("fmea_row"),
        .issue_code = id.issue_code("no_detection_control"),
        .source = row.source});
  }
}

// Upper-cased references interned as small integers, so a pair of them is
// one 64-bit key instead of a concatenated string.
class RefIds {
 public:
  uint32_t intern(std::string ref_upper) {
    auto [it, inserted] =
        ids_.try_emplace(std::move(ref_upper), static_cast<uint32_t>(ids_.size()));
    if (inserted) texts_.push_back(&it->first);
    return it->second;
  }
  const std::string& text(uint32_t id) const { return *texts_[id]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<const std::string*> texts_;
};

uint64_t pair_key(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(a) << 32) | b;
}

// Open-addressing set of pair keys: one probe sequence per lookup instead of
// a node per key (the covered set can hold millions of pairs).
class PairSet {
 public:
  explicit PairSet(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, kEmpty);
  }
  // Returns true when the key was not present.
  bool insert(uint64_t key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = slot(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = key;
        ++size_;
        return true;
      }
    }
  }
  bool contains(uint64_t key) const {
    for (std::size_t i = slot(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == key) return true;
      if (slots_[i] == kEmpty) return false;
    }
  }

 private:
  // Ids are below 2^32 - 1, so no pair of them equals this.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  std::size_t slot(uint64_t key) const {
    key *= 0x9E3779B97F4A7C15ULL;  // Fibonacci hashing spreads sequential ids
    return static_cast<std::size_t>(key >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    size_ = 0;
    for (uint64_t k : old)
      if (k != kEmpty) insert(k);
  }
  std::vector<uint64_t> slots_;
  std::size_t size_ = 0;
};

// A pair is covered when one row links both, or a row linking one mentions
// the other (any linked reference of any row) in its failure effect. One
// multi-pattern pass per effect finds every mentioned reference at once.
// Every linked reference gets an id.
PairSet covered_pairs(const std::vector<FMEAItem>& rows, RefIds& ids) {
  std::vector<std::vector<uint32_t>> linked(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (const auto& ref : rows[i].linked_components) linked[i].push_back(ids.intern(upper(ref)));

  std::size_t pairs = 0;
  auto charge = [&](std::size_t i, std::size_t n) {
    pairs += n;
    if (pairs > kMaxCoveredPairs)
      over_budget(models::SourceInput::FMEA,
                  row_of(rows[i]) + "the pairs of references the rows cover reach",
                  std::to_string(kMaxCoveredPairs));
  };
  PairSet covered(rows.size() * 4);
  for (std::size_t i = 0; i < linked.size(); ++i) {
    const auto& refs = linked[i];
    charge(i, refs.empty() ? 0 : refs.size() * (refs.size() - 1) / 2);
    for (std::size_t a = 0; a < refs.size(); ++a)
      for (std::size_t b = a + 1; b < refs.size(); ++b) covered.insert(pair_key(refs[a], refs[b]));
  }

  // Pattern k of the matcher is the k-th non-empty linked reference; the
  // empty text, when linked, occurs in every effect.
  std::vector<std::string> patterns;
  std::vector<uint32_t> pattern_ref;
  std::optional<uint32_t> empty_ref;
  for (uint32_t id = 0; id < ids.size(); ++id) {
    if (ids.text(id).empty()) {
      empty_ref = id;
      continue;
    }
    patterns.push_back(ids.text(id));
    pattern_ref.push_back(id);
  }
  AhoCorasick matcher(patterns);
  std::vector<std::size_t> mentioned;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (linked[i].empty()) continue;
    matcher.distinct_matches(upper(rows[i].failure_effect), mentioned);
    charge(i, linked[i].size() * (mentioned.size() + 1));
    for (uint32_t r : linked[i]) {
      for (std::size_t k : mentioned)
        if (pattern_ref[k] != r) covered.insert(pair_key(r, pattern_ref[k]));
      if (empty_ref && *empty_ref != r) covered.insert(pair_key(r, *empty_ref));
    }
  }
  return covered;
}

void connectivity_gap(std::vector<Violation>& out, const std::vector<FMEAItem>& rows,
                      const std::vector<Connection>& connections, Identity id) {
  if (connections.empty()) return;
  RefIds ids;
  const auto covered = covered_pairs(rows, ids);
  PairSet judged(connections.size());
  for (const auto& conn : connections) {
    uint64_t key = pair_key(ids.intern(upper(conn.from_ref)), ids.intern(upper(conn.to_ref)));
    if (!judged.insert(key) || covered.contains(key)) continue;
    check_finding_budget(out, models::SourceInput::NETLIST);
    std::string arrow = conn.from_ref + "\u2192" + conn.to_ref;
    out.emplace_back(models::ViolationFields{
        .check_id = std::string(checks::CONNECTIVITY_GAP.id),
        .severity = ViolationSeverity::WARNING,
        .entity_id = arrow,
        .message = arrow + " (net: " + conn.net_name +
                   ") \u2014 FMEA effect chain does not cover this connection",
        .recommended_action = "Review effect chain: " + conn.from_ref + " output \u2192 " +
                              conn.to_ref + " via " + conn.net_name,
        .evidence = evidence(
            {{"from_ref", conn.from_ref}, {"to_ref", conn.to_ref}, {"net_name", conn.net_name}}),
        .entity_type = id.entity_type("connection"),
        .issue_code = id.issue_code("uncovered_connection"),
        .source = conn.source});
  }
}

void safety_no_test(std::vector<Violation>& out, const std::vector<FMEAItem>& rows,
                    long long threshold, Identity id) {
  for (const auto& row : rows) {
    bool safety_relevant = row.safety_relevant || row.severity >= threshold;
    if (!safety_relevant || !detection_control_missing(row)) continue;
    check_finding_budget(out, models::SourceInput::FMEA);
    out.emplace_back(models::ViolationFields{
        .check_id = std::string(checks::SAFETY_NO_TEST.id),
        .severity = ViolationSeverity::ERROR,
        .entity_id = row.id,
        .message = "Safety-relevant FMEA " + row.id + ": Severity=" + std::to_string(row.severity) +
                   " but no detection control \u2014 requires verification test",
        .recommended_action =
            "Add detection control / verification test for safety-relevant item " + row.id +
            " (failure mode: " + row.failure_mode + ")",
        .evidence = evidence({{"fmea_id", row.id},
                              {"severity", row.severity},
                              {"failure_mode", row.failure_mode},
                              {"safety_relevant", true}}),
        .entity_type = id.entity_type("fmea_row"),
        .issue_code = id.issue_code("safety_no_detection"),
        .source = row.source});
  }
}

constexpr Identity kRule{true};
constexpr Identity kListFunction{false};

// One check run as a list-based function: a fresh list of its findings.
template <typename Check, typename... Args>
std::vector<Violation> as_list(Check check, const Args&... args) {
  std::vector<Violation> out;
  check(out, args..., kListFunction);
  return out;
}

// A check as a rule object: its attributes come from the table of checks.
class Rule : public BaseRule {
 public:
  using Evaluate = void (*)(const CheckContext&, std::vector<Violation>&);
  Rule(const models::CheckInfo& info, Evaluate evaluator) : info_(info), evaluate_(evaluator) {}

  std::string rule_id() const override { return std::string(info_.id); }
  std::string category() const override { return std::string(info_.category); }
  ViolationSeverity default_severity() const override { return info_.severity; }
  std::string description() const override { return std::string(info_.description); }
  std::vector<Violation> evaluate(const CheckContext& ctx) const override {
    std::vector<Violation> out;
    evaluate_into(ctx, out);
    return out;
  }
  void evaluate_into(const CheckContext& ctx, std::vector<Violation>& out) const override {
    evaluate_(ctx, out);
  }

 private:
  const models::CheckInfo& info_;
  Evaluate evaluate_;
};

// The implementation of each check of the table.
Rule::Evaluate evaluator_for(const models::CheckInfo& check) {
  const std::pair<const models::CheckInfo*, Rule::Evaluate> kEvaluators[] = {
      {&checks::COVERAGE_GAP,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         coverage_gap(out, ctx.components, ctx.fmea_items, kRule);
       }},
      {&checks::COMPONENT_MISMATCH,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         component_mismatch(out, ctx.components, ctx.fmea_items, kRule);
       }},
      {&checks::ORPHAN_FMEA,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         orphan_fmea(out, ctx.components, ctx.fmea_items, kRule);
       }},
      {&checks::SEVERITY_NO_CONTROL,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         severity_no_control(out, ctx.fmea_items, models::HIGH_SEVERITY_THRESHOLD, kRule);
       }},
      {&checks::CONNECTIVITY_GAP,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         connectivity_gap(out, ctx.fmea_items, ctx.connections, kRule);
       }},
      {&checks::SAFETY_NO_TEST,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         safety_no_test(out, ctx.fmea_items, models::SAFETY_SEVERITY_THRESHOLD, kRule);
       }},
  };
  for (const auto& [info, evaluate] : kEvaluators)
    if (info->id == check.id) return evaluate;
  throw std::logic_error("No implementation for check " + std::string(check.id));
}

}  // namespace

// ---------------------------------------------------------------------------

void RuleRegistry::register_rule(std::unique_ptr<BaseRule> rule) {
  if (get(rule->rule_id()))
    throw std::invalid_argument("Rule '" + rule->rule_id() + "' is already registered");
  rules_.push_back(std::move(rule));
}

const BaseRule* RuleRegistry::get(const std::string& rule_id) const {
  for (const auto& r : rules_)
    if (r->rule_id() == rule_id) return r.get();
  return nullptr;
}

std::vector<const BaseRule*> RuleRegistry::list_rules() const {
  std::vector<const BaseRule*> out;
  for (const auto& r : rules_) out.push_back(r.get());
  return out;
}

std::vector<const BaseRule*> RuleRegistry::get_enabled_rules(const config::Config* config) const {
  std::vector<const BaseRule*> out;
  for (const auto& r : rules_)
    if (!config || config::weight_of(config->scoring.weights, r->rule_id()) > 0)
      out.push_back(r.get());
  return out;
}

std::vector<Violation> RuleRegistry::run_all(const CheckContext& ctx) const {
  // Every rule appends to one list; reserving the most the six checks can
  // find costs nothing until used and spares moving findings between lists.
  std::vector<Violation> out;
  out.reserve(ctx.components.size() + 2 * linked_count(ctx.fmea_items) + 2 * ctx.fmea_items.size() +
              ctx.connections.size());
  for (const BaseRule* rule : get_enabled_rules(ctx.config)) rule->evaluate_into(ctx, out);
  return out;
}

const std::map<std::string, std::string>& CHECK_CATEGORIES() {
  static const std::map<std::string, std::string> kCategories = [] {
    std::map<std::string, std::string> categories;
    for (const auto& check : checks::ALL)
      categories.emplace(std::string(check.id), std::string(check.category));
    return categories;
  }();
  return kCategories;
}

RuleRegistry create_default_registry() {
  RuleRegistry registry;
  for (const auto& check : checks::ALL)
    registry.register_rule(std::make_unique<Rule>(check, evaluator_for(check)));
  return registry;
}

std::vector<Violation> run_all_checks(const std::vector<Component>& components,
                                      const std::vector<FMEAItem>& fmea_items,
                                      const std::vector<Connection>& connections) {
  CheckContext ctx{components, fmea_items, connections, nullptr};
  return create_default_registry().run_all(ctx);
}

std::size_t count_covered_components(const std::vector<Component>& components,
                                     const std::vector<FMEAItem>& fmea_items) {
  const std::unordered_set<std::string> covered = covered_references(fmea_items);
  return static_cast<std::size_t>(
      std::count_if(components.begin(), components.end(),
                    [&](const Component& c) { return covered.count(upper(c.reference)) > 0; }));
}

std::vector<Violation> check_coverage_gap(const std::vector<Component>& components,
                                          const std::vector<FMEAItem>& fmea_items) {
  return as_list(coverage_gap, components, fmea_items);
}

std::vector<Violation> check_component_mismatch(const std::vector<Component>& components,
                                                const std::vector<FMEAItem>& fmea_items) {
  return as_list(component_mismatch, components, fmea_items);
}

std::vector<Violation> check_orphan_fmea(const std::vector<Component>& components,
                                         const std::vector<FMEAItem>& fmea_items) {
  return as_list(orphan_fmea, components, fmea_items);
}

std::vector<Violation> check_severity_no_control(const std::vector<FMEAItem>& fmea_items,
                                                 long long severity_threshold) {
  return as_list(severity_no_control, fmea_items, severity_threshold);
}

std::vector<Violation> check_connectivity_gap(const std::vector<FMEAItem>& fmea_items,
                                              const std::vector<Connection>& connections) {
  return as_list(connectivity_gap, fmea_items, connections);
}

std::vector<Violation> check_safety_no_test(const std::vector<FMEAItem>& fmea_items,
                                            long long safety_severity_threshold) {
  return as_list(safety_no_test, fmea_items, safety_severity_threshold);
}

}  // namespace murdal::rules
