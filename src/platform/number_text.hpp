// Printed forms of numbers shared by readers and reports: the shortest text
// that reads back to the same double, fixed between 1e-4 and 1e16, otherwise
// scientific with a signed exponent of at least two digits ("1e-05", "1.5e+16").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace murdal::number_text {

std::string shortest_float(double x);

// Reads ASCII decimal text: optional sign, digits with an optional fraction
// (".5" and "5." included), optional exponent. Too large a magnitude gives an
// infinity, too small a zero. nullopt for any other text (no white space, no
// "inf" or "nan", no digit grouping).
std::optional<double> parse_decimal(std::string_view text);

}  // namespace murdal::number_text
