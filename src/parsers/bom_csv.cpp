/*
 * Both functions hand their argument unchanged to the adapters' BOM reader and return its
 * components.
 */
#include "parsers/bom_csv.hpp"

namespace murdal::parsers {

std::vector<models::Component> parse_bom_csv(const std::filesystem::path& filepath) {
  return adapters::parse_bom(filepath);
}

std::vector<models::Component> parse_bom_csv_text(std::string_view text) {
  return adapters::parse_bom_text(text);
}

}  // namespace murdal::parsers
