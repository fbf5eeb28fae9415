#include "adapters/bom.hpp"

namespace murdal::adapters {
// Placeholder until the reader lands.
std::vector<models::Component> parse_bom(const std::filesystem::path&) { throw BomParseError("not implemented"); }
std::vector<models::Component> parse_bom_text(std::string_view) { throw BomParseError("not implemented"); }
}  // namespace murdal::adapters
