// What the two BOM readings (the standard one and the one for real files)
// share about rows. Internal to the adapters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "models/canonical.hpp"
#include "platform/csv_reader.hpp"

namespace murdal::adapters {

// A stray quote makes one field swallow the rows after it: the warning for a
// record with a field over several lines ("row N: ..."), or nothing.
std::optional<std::string> long_field_warning(const csv::Record& record, std::size_t row);

// Where each component field stands in a record (none: no such column), and the columns
// some field takes; the others become extra fields under their trimmed heading.
struct RowColumns {
  std::optional<std::size_t> reference, value, category, description, part_number, manufacturer,
      footprint;
  std::vector<bool> taken;
};

// A record's component fields, trimmed. An empty reference means no component; the other
// fields are then left empty.
models::ComponentFields component_fields(const csv::Record& record, const csv::Record& header,
                                         const RowColumns& columns);

}  // namespace murdal::adapters
