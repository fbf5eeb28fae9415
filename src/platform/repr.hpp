// Texts quoted for messages the way a list of texts is usually printed:
// ['a', "it's"]. The readers name the header cells they found with it, and
// the configuration and rule loaders name refused values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murdal {

// Single quotes unless the text holds one and no double quote; the backslash,
// the quote in use, line ends, tabs and unprintable characters escaped; bytes
// that are not UTF-8 as \xNN.
std::string repr(std::string_view text);

// "[" + repr of each text, separated by ", " + "]".
std::string repr_list(const std::vector<std::string>& texts);

}  // namespace murdal
