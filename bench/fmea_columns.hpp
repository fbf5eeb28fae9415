// The thirteen FMEA column headings in the order worksheets list them, for the
// generators and benchmarks that write workbooks.
#pragma once

namespace murdal::bench {

inline constexpr const char* kFmeaHeaders[] = {
    "ID", "Item", "Function",           "Failure Mode",      "Effect",           "Cause", "S", "O",
    "D",  "AP",   "Prevention Control", "Detection Control", "Linked Components"};
inline constexpr int kFmeaColumns = sizeof kFmeaHeaders / sizeof kFmeaHeaders[0];

}  // namespace murdal::bench
