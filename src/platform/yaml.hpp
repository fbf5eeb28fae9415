// YAML 1.1 safe loading into Json: mappings, lists and scalars only, plain
// scalars resolved the YAML 1.1 way (yes/no, 0x1F, 1_000, 1:30, .inf, ~).
// The project configuration and the change-rule file are read with it.
#pragma once

#include <string>

#include "platform/error.hpp"
#include "platform/json_text.hpp"

namespace murdal::yaml {

class YamlError : public Error {
 public:
  using Error::Error;
};

// Parses one YAML document. Keys of mappings become their text form. Throws
// YamlError with the reader's message, and for text beyond the bounds: over
// 4 MiB, over 100,000 nodes (an alias counts as what it expands to), nested
// over 64 levels, a second document, or an alias inside its own anchor.
Json load(const std::string& text);

// The usual printed form of a value: true -> "True", null -> "None", 1.5 -> "1.5".
std::string text_form(const Json& value);

// "list", "str", "int", "float", "bool", "dict", "NoneType".
std::string kind_name(const Json& value);

}  // namespace murdal::yaml
