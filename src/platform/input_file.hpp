// Whole-file reads for the input readers (BOM, schematic). A missing file is
// FileNotFoundError; a size cap keeps a hostile or mistaken path (a huge file,
// a device) from exhausting memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace murdal::input_file {

class FileTooLargeError : public Error {
 public:
  using Error::Error;
};

// Returns the bytes of the file at `path`. Throws FileNotFoundError when
// nothing exists there, FileTooLargeError past `max_bytes`, Error when the
// file cannot be read (a folder, no permission).
std::string read_bytes(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace murdal::input_file
