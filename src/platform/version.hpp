// The tool's version, set once in the build (the project version in CMake).
#pragma once

namespace murdal {

inline constexpr const char* TOOL_VERSION = MURDAL_VERSION;

}  // namespace murdal
