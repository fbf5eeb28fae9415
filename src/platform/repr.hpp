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

// The text with control characters (C0 but the tab, DEL, C1) written as
// \xNN or \uNNNN, so text from an input file cannot move the cursor, clear a
// terminal or start a line of its own in a report. Everything else unchanged.
std::string escape_controls(std::string_view text);

// "[" + repr of each text, separated by ", " + "]".
std::string repr_list(const std::vector<std::string>& texts);

// For quoting file content in an error message, which stays one short line:
// the repr of the first `max_bytes` of the text (cut at a character
// boundary), followed by "..." when cut.
std::string repr_excerpt(std::string_view text, std::size_t max_bytes = 80);

// repr_list of excerpts, listing at most `max_items` texts and then how many
// more there are.
std::string repr_list_excerpt(const std::vector<std::string>& texts, std::size_t max_items = 40);

}  // namespace murdal
