// Printed forms of numbers shared by readers and reports: the shortest text
// that reads back to the same double, fixed between 1e-4 and 1e16, otherwise
// scientific with a signed exponent of at least two digits ("1e-05", "1.5e+16").
#pragma once

#include <string>

namespace murdal::number_text {

std::string shortest_float(double x);

}  // namespace murdal::number_text
