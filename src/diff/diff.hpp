// Revision diff: compares an old and a new revision of the BOM and of the FMEA
// and describes every difference as a DiffEvent. The change review
// (decision/) judges these events; `murdal review` drives it.
//
// Records are matched by id; when an id occurs twice in one list the last
// record stands for it. Ids are visited in byte order of their UTF-8 text,
// which is code-point order (C10 before C2). Each operation yields its events
// in three blocks: additions, removals, then changes of ids on both sides.
#pragma once

#include <vector>

#include "models/canonical.hpp"
#include "platform/json_text.hpp"

namespace murdal::diff {

// COMPONENT_ADDED, COMPONENT_REMOVED and COMPONENT_CHANGED events.
std::vector<models::DiffEvent> diff_bom(const std::vector<models::Component>& old_components,
                                        const std::vector<models::Component>& new_components);

// FMEA_ROW_ADDED, FMEA_ROW_REMOVED, then per common row SEVERITY_CHANGED,
// CONTROL_CHANGED and (only when neither of those) FMEA_ROW_CHANGED.
std::vector<models::DiffEvent> diff_fmea(const std::vector<models::FMEAItem>& old_items,
                                         const std::vector<models::FMEAItem>& new_items);

}  // namespace murdal::diff
