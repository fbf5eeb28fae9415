// What the two BOM readings (the standard one and the one for real files)
// share about rows. Internal to the adapters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/csv_reader.hpp"

namespace murdal::adapters {

// A stray quote makes one field swallow the rows after it: the warning for a
// record with a field over several lines ("row N: ..."), or nothing.
std::optional<std::string> long_field_warning(const csv::Record& record, std::size_t row);

}  // namespace murdal::adapters
