/*
 * Compares the BOM, the FMEA rows and the netlist with each other and reports where they disagree.
 * Each check is a free function that appends violations to a list it is given; it runs either as a
 * Rule, through the registry's run_all, or through a check_ function that starts a fresh list. The
 * checks that compare references work on the small integer ids of a ReferenceIndex, which the
 * first of them stores in the CheckContext for the others to share. Work that could grow too large
 * is counted against fixed budgets, and passing one ends the run with a CheckLimitError instead of
 * a shortened list.
 */
#include "rules/consistency.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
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
  // Set through kRule and kListFunction below; it changes just the two identity texts, not which
  // findings are made.
  bool enabled;
  std::string entity_type(const char* t) const { return enabled ? t : ""; }
  std::string issue_code(const char* c) const { return enabled ? c : ""; }
};

// Both sides of a comparison pass through here, which is what makes references and item texts
// match regardless of case.
std::string upper(std::string_view s) { return unicode::to_upper(s); }

// Budgets of the checks whose work multiplies: a row times its linked
// references, the parts of a net taken in pairs. The 200,000-part benchmark
// project stays far below them; one row linking 10,000 references, or 1,000
// parts on one net, would otherwise take gigabytes.
constexpr std::size_t kMaxCoveredPairs = 10'000'000;
constexpr std::size_t kMaxFindings = 500'000;  // over all checks; that benchmark makes 123,000
// 64u << 20 is 67,108,864 bytes; the error text shifts it back by 20 to print 64 MiB.
constexpr std::size_t kMaxCopiedTextBytes = 64u << 20;  // FMEA item text copied into findings

[[noreturn]] void over_budget(models::SourceInput input, const std::string& what,
                              const std::string& limit) {
  // `what` has to end in a verb, so that the sentence reads like "the findings reach more than
  // 500000 (the limit)".
  throw CheckLimitError(input, what + " more than " + limit + " (the limit)");
}

std::string row_of(const FMEAItem& row) { return "row " + std::to_string(row.source.row) + ": "; }

// Called before each finding is added; `input` is the input whose rows make it.
void check_finding_budget(const std::vector<Violation>& out, models::SourceInput input) {
  // Tested before the finding is added, so a list may hold exactly 500,000 and the next one
  // throws. In run_all the rules share one list and therefore one budget; a list-based function
  // counts its own findings.
  if (out.size() >= kMaxFindings)
    over_budget(input, "the findings reach", std::to_string(kMaxFindings));
}

// Evidence maps are built for every finding; append members directly rather
// than through nested initializer lists.
Json evidence(std::initializer_list<std::pair<const char*, Json>> members) {
  Json obj = Json::object();
  // The object's store acts as a list of members here: emplace_back keeps the order as written and
  // does not look for an equal key, so the keys of one call must differ.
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

// A control of nothing but white space counts as missing.
bool detection_control_missing(const FMEAItem& row) {
  return unicode::trim_view(row.detection_control).empty();
}

}  // namespace

// Every upper-cased text the checks compare (linked references, items, BOM references)
// as a small integer: equal texts, equal ids. Linked references come first, in the
// order they first appear, so ids below linked_texts() are exactly the linked ones.
class ReferenceIndex {
 public:
  // All bits set. It marks a free slot in the table, a text that find() does not know and an empty
  // item, so it must not be used as an index into texts_.
  static constexpr uint32_t kNone = ~uint32_t{0};

  ReferenceIndex(const std::vector<Component>& components, const std::vector<FMEAItem>& rows) {
    std::size_t linked = 0;
    for (const auto& row : rows) linked += row.linked_components.size();
    // Has to come before the first intern(), which neither creates nor enlarges the table. The
    // count takes every text as distinct, so the table can end up at most half full.
    reserve(linked + rows.size() + components.size());
    // Offsets into linked_ids_, one per row plus a closing one. Rows with 2, 0 and 3 linked
    // references give 0, 2, 2, 5, so row r spans linked_begin_[r] up to linked_begin_[r + 1].
    linked_begin_.reserve(rows.size() + 1);
    linked_ids_.reserve(linked);
    for (const auto& row : rows) {
      linked_begin_.push_back(linked_ids_.size());
      for (const auto& ref : row.linked_components) linked_ids_.push_back(intern(upper(ref)));
    }
    // The closing offset, without which linked() would read past the end for the last row.
    linked_begin_.push_back(linked_ids_.size());
    // Must be taken before items and BOM references are interned, since they add texts that no row
    // links.
    linked_texts_ = texts_.size();
    items_.reserve(rows.size());
    for (const auto& row : rows)
      items_.push_back(row.item.empty() ? kNone : intern(upper(row.item)));
    components_.reserve(components.size());
    for (const auto& c : components) components_.push_back(intern(upper(c.reference)));
  }

  // Ids of row r's linked references, in the row's order.
  std::span<const uint32_t> linked(std::size_t r) const {
    // The ids stand in the same order as row.linked_components, so position k here and position k
    // there are the same reference; the checks use that to report the row's own spelling.
    return {linked_ids_.data() + linked_begin_[r], linked_begin_[r + 1] - linked_begin_[r]};
  }
  uint32_t item(std::size_t r) const { return items_[r]; }  // kNone for an empty item
  uint32_t component(std::size_t i) const { return components_[i]; }
  std::size_t size() const { return texts_.size(); }
  std::size_t linked_texts() const { return linked_texts_; }
  const std::string& text(uint32_t id) const { return texts_[id]; }

  // The id of an upper-cased text; kNone when no record holds it.
  uint32_t find(std::string_view text) const {
    // Ends at a match or a free slot, and a free slot exists because the table is at most half
    // full. The mask wraps the index around, which works because the slot count is a power of two.
    for (std::size_t i = slot(text);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == kNone) return kNone;
      if (texts_[slots_[i]] == text) return slots_[i];
    }
  }

 private:
  static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }
  std::size_t slot(std::string_view text) const { return hash(text) & (slots_.size() - 1); }

  void reserve(std::size_t expected) {
    // The smallest power of two, from 16 up, that is at least twice the expected count: 100 texts
    // give 256 slots.
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, kNone);
    texts_.reserve(expected);
  }

  // Open addressing over ids: a lookup touches one slot run, not a chain of nodes.
  uint32_t intern(std::string text) {
    std::size_t i = slot(text);
    for (; slots_[i] != kNone; i = (i + 1) & (slots_.size() - 1))
      if (texts_[slots_[i]] == text) return slots_[i];
    // An id is the position of its text in texts_, so it has to be read before the push_back.
    const auto id = static_cast<uint32_t>(texts_.size());
    slots_[i] = id;
    texts_.push_back(std::move(text));
    return id;
  }

  std::vector<uint32_t> slots_;
  std::vector<std::string> texts_;
  std::vector<std::size_t> linked_begin_;
  std::vector<uint32_t> linked_ids_;
  std::size_t linked_texts_ = 0;
  std::vector<uint32_t> items_;
  std::vector<uint32_t> components_;
};

namespace {

using Refs = ReferenceIndex;

// Ids of the texts an FMEA row covers: the references it links and its item.
std::vector<bool> covered_ids(const Refs& refs, std::size_t rows) {
  // Indexed by id and sized for every text in the index, so BOM references can be looked up
  // without a range check.
  std::vector<bool> covered(refs.size(), false);
  for (std::size_t r = 0; r < rows; ++r) {
    for (uint32_t id : refs.linked(r)) covered[id] = true;
    if (refs.item(r) != Refs::kNone) covered[refs.item(r)] = true;
  }
  return covered;
}

void coverage_gap(std::vector<Violation>& out, const std::vector<Component>& components,
                  const std::vector<FMEAItem>& rows, const Refs& refs, Identity id) {
  const std::vector<bool> covered = covered_ids(refs, rows.size());
  for (std::size_t i = 0; i < components.size(); ++i) {
    const Component& c = components[i];
    // An item that is exactly the reference covers the part as well as a link does. The loop goes
    // by BOM line, so an uncovered reference on two lines is reported for both.
    if (covered[refs.component(i)]) continue;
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
                        const std::vector<FMEAItem>& rows, const Refs& refs, Identity id) {
  // The BOM part of each reference id (the later of two with the same reference) and its
  // upper-cased value and part number, made when a row first names it.
  constexpr std::size_t kNoPart = ~std::size_t{0};
  // Sized for all ids; a linked reference that is not in the BOM keeps kNoPart and is left to
  // orphan_fmea.
  std::vector<std::size_t> part_of(refs.size(), kNoPart);
  for (std::size_t i = 0; i < components.size(); ++i) part_of[refs.component(i)] = i;
  std::unordered_map<std::size_t, std::vector<std::string>> identifiers_of;
  auto identifiers = [&](std::size_t part) -> const std::vector<std::string>& {
    auto [it, added] = identifiers_of.try_emplace(part);
    // Empty identifiers are left out because an empty text is found in every item and would count
    // as a match. The reference returned stays valid when the map grows, as unordered_map does not
    // move its elements.
    if (added)
      for (const std::string* ident : {&components[part].value, &components[part].part_number})
        if (!ident->empty()) it->second.push_back(upper(*ident));
    return it->second;
  };

  std::size_t copied = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const FMEAItem& row = rows[r];
    // An empty item has the id kNone, which refs.text() below could not look up, so this test must
    // come first.
    if (row.item.empty()) continue;
    const uint32_t item_id = refs.item(r);
    const std::string& item_upper = refs.text(item_id);
    const std::span<const uint32_t> linked = refs.linked(r);
    for (std::size_t k = 0; k < linked.size(); ++k) {
      const std::string& ref = row.linked_components[k];
      const uint32_t ref_id = linked[k];
      const std::size_t part = part_of[ref_id];
      // An item that is just the reference itself says nothing about the part's value, so there is
      // nothing to compare.
      if (part == kNoPart || item_id == ref_id) continue;
      const Component& c = components[part];
      // Without a BOM value the row is not judged, even if the part has a part number.
      if (c.value.empty()) continue;

      const std::string& ref_upper = refs.text(ref_id);
      // One identifier found inside the item is enough. For a part with the value 10k, the item
      // "Resistor 10K 0603" matches; with the value 22k and no part number, the same item gives a
      // finding.
      bool matches = false;
      for (const auto& ident : identifiers(part))
        // The reference itself never counts as a match.
        if (ident != ref_upper && item_upper.find(ident) != std::string::npos) matches = true;
      if (matches) continue;

      // Counted over all rows of this check, because one long item is copied again for each
      // reference its row links: a 1,024-byte item with 40,000 mismatches would copy about 82
      // million bytes, above the limit.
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
                 const std::vector<FMEAItem>& rows, const Refs& refs, Identity id) {
  std::vector<bool> bom(refs.size(), false);
  for (std::size_t i = 0; i < components.size(); ++i) bom[refs.component(i)] = true;
  std::vector<bool> judged(refs.size(), false);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const FMEAItem& row = rows[r];
    const std::span<const uint32_t> linked = refs.linked(r);
    for (std::size_t k = 0; k < linked.size(); ++k) {
      const std::string& ref = row.linked_components[k];
      const uint32_t ref_id = linked[k];
      // Read before the mark is set, so a reference gives at most one finding, for the first row
      // that links it. Ids ignore case, so r1 and R1 count as one, reported in the spelling met
      // first.
      const bool first = !judged[ref_id];
      judged[ref_id] = true;
      if (!first || bom[ref_id]) continue;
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
    // The threshold itself is included: with a threshold of 9, a severity of 9 is judged and 8 is
    // not.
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

// The smaller id goes into the upper half, so a pair has one key whichever way round it is given:
// (7, 3) and (3, 7) both give 3 * 2^32 + 7. That is why the direction of a connection does not
// matter to the check.
uint64_t pair_key(uint32_t a, uint32_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<uint64_t>(a) << 32) | b;
}

// Open-addressing set of pair keys: one probe sequence per lookup instead of
// a node per key (the covered set can hold millions of pairs).
class PairSet {
 public:
  explicit PairSet(std::size_t expected) {
    // `expected` is only a starting size, and zero is fine: there are at least 16 slots, and
    // insert() enlarges the table as needed.
    std::size_t cap = 16;
    while (cap < expected * 2) cap <<= 1;
    slots_.assign(cap, kEmpty);
  }
  // Returns true when the key was not present.
  bool insert(uint64_t key) {
    // Keeps the table at most half full, which guarantees the free slot that ends the probing here
    // and in contains().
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
    // The shift on the next line uses the upper half of the product. The low bits of a product
    // depend only on the low bits of the key, which hold the second id, so without the shift pairs
    // sharing that id would crowd into the same slots.
    key *= 0x9E3779B97F4A7C15ULL;  // Fibonacci hashing spreads sequential ids
    return static_cast<std::size_t>(key >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    // insert() counts the keys again. It cannot call grow() from here, as the old keys fill at
    // most a quarter of the doubled table.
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
PairSet covered_pairs(const std::vector<FMEAItem>& rows, const Refs& ids) {
  auto linked = [&](std::size_t i) { return ids.linked(i); };

  // Counts pairs offered, not distinct ones, so the budget bounds the running time as well as the
  // size of the set.
  std::size_t pairs = 0;
  auto charge = [&](std::size_t i, std::size_t n) {
    pairs += n;
    if (pairs > kMaxCoveredPairs)
      over_budget(models::SourceInput::FMEA,
                  row_of(rows[i]) + "the pairs of references the rows cover reach",
                  std::to_string(kMaxCoveredPairs));
  };
  PairSet covered(rows.size() * 4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto refs = linked(i);
    // n references make n * (n - 1) / 2 pairs: 5 make 10, while 10,000 make 49,995,000 and stop
    // the run here, before any of them is inserted.
    charge(i, refs.empty() ? 0 : refs.size() * (refs.size() - 1) / 2);
    for (std::size_t a = 0; a < refs.size(); ++a)
      for (std::size_t b = a + 1; b < refs.size(); ++b) covered.insert(pair_key(refs[a], refs[b]));
  }

  // Pattern k of the matcher is the k-th non-empty linked reference; the
  // empty text, when linked, occurs in every effect.
  std::vector<std::string> patterns;
  // Leads from the matcher's pattern number back to the reference id; the two drift apart once an
  // empty text is skipped.
  std::vector<uint32_t> pattern_ref;
  std::optional<uint32_t> empty_ref;
  // Only ids below linked_texts() are taken, so texts known just as items or BOM references are
  // not searched for. Interning has made the texts distinct, as the matcher requires.
  for (uint32_t id = 0; id < ids.linked_texts(); ++id) {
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
    // A row without links has no reference that a mention could be paired with.
    if (linked(i).empty()) continue;
    matcher.distinct_matches(upper(rows[i].failure_effect), mentioned);
    // The extra 1 stands for the empty reference, which is not among the matches. A row linking
    // one part whose effect mentions two others is charged 1 * (2 + 1) = 3.
    charge(i, linked(i).size() * (mentioned.size() + 1));
    // Mentions are paired with the linked references, not with each other: a row that links U1 and
    // mentions C5 and C6 covers U1-C5 and U1-C6, but not C5-C6.
    for (uint32_t r : linked(i)) {
      for (std::size_t k : mentioned)
        if (pattern_ref[k] != r) covered.insert(pair_key(r, pattern_ref[k]));
      if (empty_ref && *empty_ref != r) covered.insert(pair_key(r, *empty_ref));
    }
  }
  return covered;
}

void connectivity_gap(std::vector<Violation>& out, const std::vector<FMEAItem>& rows,
                      const std::vector<Connection>& connections, const Refs& ids, Identity id) {
  // Without a netlist there is nothing to judge, so the costly covered set is not built and its
  // budget cannot end the run.
  if (connections.empty()) return;
  const auto covered = covered_pairs(rows, ids);
  // References no record holds get ids past the index's own.
  std::unordered_map<std::string, uint32_t> others;
  auto id_of = [&](const std::string& ref) {
    std::string text = upper(ref);
    const uint32_t known = ids.find(text);
    if (known != Refs::kNone) return known;
    // The number is worked out before the insertion, so the first unknown reference gets
    // ids.size() and the next one ids.size() + 1; a repeated one keeps the id it has. The covered
    // set holds no such ids, so a connection with an unknown end counts as uncovered.
    return others.try_emplace(std::move(text), static_cast<uint32_t>(ids.size() + others.size()))
        .first->second;
  };
  PairSet judged(connections.size());
  for (const auto& conn : connections) {
    // Connections between the same two parts share a key, in either direction and on any net. The
    // first one in the list supplies the arrow, the net name and the source of the finding.
    uint64_t key = pair_key(id_of(conn.from_ref), id_of(conn.to_ref));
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
    // Either the row's own flag or a severity at or above the threshold is enough. The evidence
    // therefore says safety_relevant true even for a row that qualifies by severity alone.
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

// The run's index, made by the first check that asks.
const Refs& references_of(const CheckContext& ctx) {
  // The index is stored through a const context and without a lock, so checks sharing a context
  // must not make this first call at the same time. It describes the lists as they are now:
  // changing components or rows afterwards would leave its positions out of step.
  if (!ctx.references)
    ctx.references = std::make_shared<const Refs>(ctx.components, ctx.fmea_items);
  return *ctx.references;
}

constexpr Identity kRule{true};
constexpr Identity kListFunction{false};

// One check run as a list-based function: a fresh list of its findings.
template <typename Check, typename... Args>
std::vector<Violation> as_list(Check check, const Args&... args) {
  // Fixes the signature the check functions share: the list comes first and the Identity last,
  // with the check's own inputs in between.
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
  // Held by reference, so the entry must outlive the rule; create_default_registry() passes
  // entries of the table itself, not local copies.
  const models::CheckInfo& info_;
  Evaluate evaluate_;
};

// The implementation of each check of the table.
Rule::Evaluate evaluator_for(const models::CheckInfo& check) {
  // The lambdas capture nothing, so they convert to plain function pointers; whatever a check
  // needs must come from the context or a constant. The thresholds for the rules are set here.
  const std::pair<const models::CheckInfo*, Rule::Evaluate> kEvaluators[] = {
      {&checks::COVERAGE_GAP,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         coverage_gap(out, ctx.components, ctx.fmea_items, references_of(ctx), kRule);
       }},
      {&checks::COMPONENT_MISMATCH,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         component_mismatch(out, ctx.components, ctx.fmea_items, references_of(ctx), kRule);
       }},
      {&checks::ORPHAN_FMEA,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         orphan_fmea(out, ctx.components, ctx.fmea_items, references_of(ctx), kRule);
       }},
      {&checks::SEVERITY_NO_CONTROL,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         severity_no_control(out, ctx.fmea_items, models::HIGH_SEVERITY_THRESHOLD, kRule);
       }},
      {&checks::CONNECTIVITY_GAP,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         connectivity_gap(out, ctx.fmea_items, ctx.connections, references_of(ctx), kRule);
       }},
      {&checks::SAFETY_NO_TEST,
       [](const CheckContext& ctx, std::vector<Violation>& out) {
         safety_no_test(out, ctx.fmea_items, models::SAFETY_SEVERITY_THRESHOLD, kRule);
       }},
  };
  // Compared by id rather than by address, so a copy of a table entry finds its implementation
  // too.
  for (const auto& [info, evaluate] : kEvaluators)
    if (info->id == check.id) return evaluate;
  // A check added to the table without a row above is noticed as soon as the default registry is
  // created, before any input is checked.
  throw std::logic_error("No implementation for check " + std::string(check.id));
}

}  // namespace

// ---------------------------------------------------------------------------

void RuleRegistry::register_rule(std::unique_ptr<BaseRule> rule) {
  // The rule must not be null, as its id is read first. Unique ids are what let get() return the
  // first match.
  if (get(rule->rule_id()))
    throw std::invalid_argument("Rule '" + rule->rule_id() + "' is already registered");
  rules_.push_back(std::move(rule));
}

// The registry keeps ownership: the pointer is valid as long as the registry holds the rule, and
// null means that the id is unknown.
const BaseRule* RuleRegistry::get(const std::string& rule_id) const {
  for (const auto& r : rules_)
    if (r->rule_id() == rule_id) return r.get();
  return nullptr;
}

// Without a configuration every rule is enabled; with one, a weight of zero or less switches a
// rule off. The order of registration is kept.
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
  // Coverage gives at most one finding per component and connectivity one per connection; mismatch
  // and orphan each give at most one per linked reference, severity and safety each at most one
  // per row, hence the two factors of 2.
  out.reserve(ctx.components.size() + 2 * linked_count(ctx.fmea_items) + 2 * ctx.fmea_items.size() +
              ctx.connections.size());
  for (const BaseRule* rule : get_enabled_rules(ctx.config)) rule->evaluate_into(ctx, out);
  return out;
}

RuleRegistry create_default_registry() {
  RuleRegistry registry;
  // The order of the table becomes the order in which rules run and so the order of the findings.
  for (const auto& check : checks::ALL)
    registry.register_rule(std::make_unique<Rule>(check, evaluator_for(check)));
  return registry;
}

std::vector<Violation> run_all_checks(const std::vector<Component>& components,
                                      const std::vector<FMEAItem>& fmea_items,
                                      const std::vector<Connection>& connections) {
  // The null configuration enables all rules, whatever weights a project sets.
  CheckContext ctx{components, fmea_items, connections, nullptr};
  return create_default_registry().run_all(ctx);
}

std::size_t count_covered_components(const CheckContext& ctx) {
  // Uses the same covered_ids() as coverage_gap, so this count and the number of that check's
  // findings add up to the number of BOM lines.
  const Refs& refs = references_of(ctx);
  const std::vector<bool> covered = covered_ids(refs, ctx.fmea_items.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < ctx.components.size(); ++i)
    count += covered[refs.component(i)] ? 1 : 0;
  return count;
}

std::size_t count_covered_components(const std::vector<Component>& components,
                                     const std::vector<FMEAItem>& fmea_items) {
  return count_covered_components(CheckContext{components, fmea_items, {}, nullptr});
}

std::vector<Violation> check_coverage_gap(const std::vector<Component>& components,
                                          const std::vector<FMEAItem>& fmea_items) {
  // The index is made for this one call and lives until as_list returns; the findings hold their
  // own data and do not refer to it.
  return as_list(coverage_gap, components, fmea_items, Refs(components, fmea_items));
}

std::vector<Violation> check_component_mismatch(const std::vector<Component>& components,
                                                const std::vector<FMEAItem>& fmea_items) {
  return as_list(component_mismatch, components, fmea_items, Refs(components, fmea_items));
}

std::vector<Violation> check_severity_no_control(const std::vector<FMEAItem>& fmea_items,
                                                 long long severity_threshold) {
  // The threshold is the caller's here, while the rule of the same check uses
  // models::HIGH_SEVERITY_THRESHOLD.
  return as_list(severity_no_control, fmea_items, severity_threshold);
}

std::vector<Violation> check_connectivity_gap(const std::vector<FMEAItem>& fmea_items,
                                              const std::vector<Connection>& connections) {
  // The index can do without the components, because the covered pairs come from the FMEA rows
  // alone; netlist references that no row holds get their ids inside the check.
  return as_list(connectivity_gap, fmea_items, connections, Refs({}, fmea_items));
}

std::vector<Violation> check_safety_no_test(const std::vector<FMEAItem>& fmea_items,
                                            long long safety_severity_threshold) {
  return as_list(safety_no_test, fmea_items, safety_severity_threshold);
}

}  // namespace murdal::rules
