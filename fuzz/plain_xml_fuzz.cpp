// libFuzzer target: on any bytes, what the fast XML reader reports is what
// expat reports, and a document it takes whole expat takes whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../tests/support/xml_differential.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace diff = murdal::xml_differential;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  const auto expat = diff::read_with_expat(doc);
  for (std::size_t chunk : {size + 1, std::size_t{1}, std::size_t{5}})
    if (!diff::agrees(diff::read_plain(doc, chunk), expat)) __builtin_trap();
  return 0;
}
