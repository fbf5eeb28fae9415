/*
 * Two lists of records become a list of events by pairing records on their id. Both lists go
 * through index_by_id, which sorts them and drops repeats, and match_by_id then splits the two
 * indexes into new-only, old-only and common records. diff_bom and diff_fmea read those three
 * groups in turn and build their events with event(), asking the change detectors about common
 * pairs. Indexes and matches hold only views and pointers into the caller's vectors, so these must
 * stay unmodified until the diff returns.
 */
#include "diff/diff.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace murdal::diff {

using models::Component;
using models::DiffEvent;
using models::DiffEventType;
using models::FMEAItem;

namespace {

template <typename T>
struct Keyed {
  // Borrowed from the record's own id, so it dangles if the record moves or goes away.
  std::string_view id;
  const T* record;
};

// One entry per id, sorted by id; the last record of a repeated id wins.
// std::string_view compares bytes as unsigned, so UTF-8 sorts by code point.
template <typename T>
std::vector<Keyed<T>> index_by_id(const std::vector<T>& records) {
  std::vector<Keyed<T>> keyed;
  keyed.reserve(records.size());
  for (const T& r : records) keyed.push_back({r.id, &r});
  // The sort has to be stable: equal ids keep their input order, so the last record of a run is
  // also the last one in the list.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed<T>& a, const Keyed<T>& b) { return a.id < b.id; });
  std::vector<Keyed<T>> unique;
  unique.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    // The end test comes first so that keyed[i + 1] is not read past the end. Ids C2, C10, C2 sort
    // to C10, C2, C2; the middle entry is skipped because its neighbour has the same id, and the
    // final one is kept.
    bool last_of_id = i + 1 == keyed.size() || keyed[i + 1].id != keyed[i].id;
    if (last_of_id) unique.push_back(keyed[i]);
  }
  return unique;
}

template <typename T>
struct Matching {
  std::vector<const T*> only_new;
  std::vector<const T*> only_old;
  std::vector<std::pair<const T*, const T*>> both;  // (old, new)
};

// Walks the two sorted indexes side by side; every list comes out in id order.
template <typename T>
Matching<T> match_by_id(const std::vector<T>& old_records, const std::vector<T>& new_records) {
  auto olds = index_by_id(old_records);
  auto news = index_by_id(new_records);
  Matching<T> m;
  std::size_t i = 0, j = 0;
  while (i < olds.size() || j < news.size()) {
    // Each test relies on the one before: once this fails, news[j] exists, and once the next
    // fails, olds[i] exists too and the ids are equal. Old C1, C3 against new C1, C2 gives C1 in
    // both, then C2 only new, then C3 only old. The walk needs unique, sorted ids on both sides.
    if (j == news.size() || (i < olds.size() && olds[i].id < news[j].id)) {
      m.only_old.push_back(olds[i++].record);
    } else if (i == olds.size() || news[j].id < olds[i].id) {
      m.only_new.push_back(news[j++].record);
    } else {
      m.both.emplace_back(olds[i++].record, news[j++].record);
    }
  }
  return m;
}

void note_change(Json& changes, const char* field, const std::string& old_text,
                 const std::string& new_text) {
  // Equal texts add no key, so an empty map tells the caller that nothing changed.
  if (old_text != new_text) changes[field] = Json{{"old", old_text}, {"new", new_text}};
}

// Sets only the type, entity type and id; the caller adds the values and metadata that suit the
// event.
DiffEvent event(DiffEventType type, const char* entity_type, const std::string& id) {
  return DiffEvent{type, entity_type, id};
}

// Changed-field maps: {field: {"old": text, "new": text}} for the fields that
// differ, in comparison order; an empty object when nothing differs.
Json _detect_component_changes(const Component& o, const Component& n) {
  Json changes = Json::object();
  note_change(changes, "value", o.value, n.value);
  note_change(changes, "part_number", o.part_number, n.part_number);
  note_change(changes, "manufacturer", o.manufacturer, n.manufacturer);
  note_change(changes, "footprint", o.footprint, n.footprint);
  note_change(changes, "description", o.description, n.description);
  return changes;
}

// Severity and the two controls are not compared here, because diff_fmea checks them itself and
// calls this only when all three are equal.
Json _detect_fmea_general_changes(const FMEAItem& o, const FMEAItem& n) {
  Json changes = Json::object();
  note_change(changes, "item", o.item, n.item);
  note_change(changes, "function", o.function, n.function);
  note_change(changes, "failure_mode", o.failure_mode, n.failure_mode);
  note_change(changes, "failure_effect", o.failure_effect, n.failure_effect);
  note_change(changes, "failure_cause", o.failure_cause, n.failure_cause);
  // Ratings are compared and reported as text ("3" -> "4").
  note_change(changes, "occurrence", std::to_string(o.occurrence), std::to_string(n.occurrence));
  note_change(changes, "detection", std::to_string(o.detection), std::to_string(n.detection));
  note_change(changes, "ap", o.ap, n.ap);
  return changes;
}

}  // namespace

// Old C1 "10k" and C2 against new C1 "22k" and C3 gives C3 added, C2 removed, then C1 changed from
// "10k" to "22k".
std::vector<DiffEvent> diff_bom(const std::vector<Component>& old_components,
                                const std::vector<Component>& new_components) {
  auto m = match_by_id(old_components, new_components);
  std::vector<DiffEvent> events;
  for (const Component* c : m.only_new) {
    DiffEvent e = event(DiffEventType::COMPONENT_ADDED, "component", c->id);
    e.new_value = c->value;
    e.metadata = {{"category", c->category},
                  {"description", c->description},
                  {"part_number", c->part_number}};
    events.push_back(std::move(e));
  }
  for (const Component* c : m.only_old) {
    DiffEvent e = event(DiffEventType::COMPONENT_REMOVED, "component", c->id);
    e.old_value = c->value;
    e.metadata = {{"category", c->category}, {"description", c->description}};
    events.push_back(std::move(e));
  }
  for (const auto& [o, n] : m.both) {
    Json changes = _detect_component_changes(*o, *n);
    // A common id without a difference in the compared fields yields no event.
    if (changes.empty()) continue;
    DiffEvent e = event(DiffEventType::COMPONENT_CHANGED, "component", n->id);
    // These are filled even when another field changed, so both can hold the same text; the
    // changes map says what differs.
    e.old_value = o->value;
    e.new_value = n->value;
    e.metadata = {{"changes", std::move(changes)}};
    events.push_back(std::move(e));
  }
  return events;
}

std::vector<DiffEvent> diff_fmea(const std::vector<FMEAItem>& old_items,
                                 const std::vector<FMEAItem>& new_items) {
  auto m = match_by_id(old_items, new_items);
  std::vector<DiffEvent> events;
  for (const FMEAItem* r : m.only_new) {
    DiffEvent e = event(DiffEventType::FMEA_ROW_ADDED, "fmea_row", r->id);
    e.new_value = r->failure_mode;
    e.metadata = {{"item", r->item}, {"function", r->function}, {"severity", r->severity}};
    events.push_back(std::move(e));
  }
  for (const FMEAItem* r : m.only_old) {
    DiffEvent e = event(DiffEventType::FMEA_ROW_REMOVED, "fmea_row", r->id);
    e.old_value = r->failure_mode;
    e.metadata = {{"item", r->item}, {"severity", r->severity}};
    events.push_back(std::move(e));
  }
  for (const auto& [o, n] : m.both) {
    bool severity_changed = o->severity != n->severity;
    bool prevention_changed = o->prevention_control != n->prevention_control;
    bool detection_changed = o->detection_control != n->detection_control;
    if (severity_changed) {
      DiffEvent e = event(DiffEventType::SEVERITY_CHANGED, "fmea_row", n->id);
      e.old_value = o->severity;
      e.new_value = n->severity;
      // The severities are known to differ here, so not greater means decreased: 4 to 7 is
      // "increased", 7 to 4 "decreased".
      e.metadata = {{"item", n->item},
                    {"direction", n->severity > o->severity ? "increased" : "decreased"}};
      events.push_back(std::move(e));
    }
    // Independent of the severity test, so one row can yield both events, severity first. A single
    // event covers both controls: each value carries both texts, and the two flags tell which of
    // them changed.
    if (prevention_changed || detection_changed) {
      DiffEvent e = event(DiffEventType::CONTROL_CHANGED, "fmea_row", n->id);
      e.old_value = {{"prevention", o->prevention_control}, {"detection", o->detection_control}};
      e.new_value = {{"prevention", n->prevention_control}, {"detection", n->detection_control}};
      e.metadata = {{"item", n->item},
                    {"prevention_changed", prevention_changed},
                    {"detection_changed", detection_changed}};
      events.push_back(std::move(e));
    }
    // General changes are reported only for rows whose severity and controls held still.
    if (severity_changed || prevention_changed || detection_changed) continue;
    Json changes = _detect_fmea_general_changes(*o, *n);
    if (changes.empty()) continue;
    DiffEvent e = event(DiffEventType::FMEA_ROW_CHANGED, "fmea_row", n->id);
    // The old and new texts stand per field inside changes, so this event leaves old_value and
    // new_value unset.
    e.metadata = {{"changes", std::move(changes)}, {"item", n->item}};
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace murdal::diff
