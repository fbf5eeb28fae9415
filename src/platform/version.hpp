// The tool's version, set once in the build (the project version in CMake).
#pragma once

namespace murdal {

inline constexpr const char* TOOL_VERSION = MURDAL_VERSION;
// The README, whose sections the reports link to (a build setting).
inline constexpr const char* TOOL_DOCS_URL = MURDAL_DOCS_URL;

}  // namespace murdal
