// Text values of enumerations: each enumeration keeps one table of
// (member, text) pairs and reads and writes its text through these two.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "models/canonical.hpp"

namespace murdal::models {

template <typename E, std::size_t N>
using EnumTable = std::array<std::pair<E, std::string_view>, N>;

// The member whose text is `text`; ValueError "'{text}' is not a valid {type_name}".
template <typename E, std::size_t N>
E enum_from_text(const EnumTable<E, N>& table, std::string_view text, std::string_view type_name) {
  for (const auto& [member, t] : table)
    if (t == text) return member;
  throw ValueError("'" + std::string(text) + "' is not a valid " + std::string(type_name));
}

// The text of `value`, "" for a member missing from the table.
template <typename E, std::size_t N>
std::string_view enum_text(const EnumTable<E, N>& table, E value) {
  for (const auto& [member, t] : table)
    if (member == value) return t;
  return "";
}

}  // namespace murdal::models
