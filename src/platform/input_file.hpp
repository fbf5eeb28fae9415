// Whole-file reads for the input readers (BOM, schematic), and chunked reads
// of regular files for hashing and the state store. A missing file is
// FileNotFoundError; a size cap keeps a hostile or mistaken path (a huge file,
// a device) from exhausting memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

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

// A read refused or failed; carries the system error number (EISDIR for a
// folder, EINVAL for a FIFO or device, EFBIG past the size cap).
class ReadError : public Error {
 public:
  ReadError(const std::filesystem::path& path, int error_number);
  int error_number() const { return error_number_; }

 private:
  int error_number_;
};

// Streams a regular file to `on_chunk` in pieces. The open does not block and
// anything but a regular file is refused, so a FIFO or device planted where a
// file is expected gives an error instead of a hang. Throws ReadError.
void read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                       const std::function<void(std::string_view)>& on_chunk);

}  // namespace murdal::input_file
