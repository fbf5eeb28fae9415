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
// file is expected gives an error instead of a hang. With `follow_link` false
// a symbolic link in the last component is refused (ELOOP). Throws ReadError.
void read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                       const std::function<void(std::string_view)>& on_chunk,
                       bool follow_link = true);

// A file outside the folder this thread's reads are confined to.
class OutsideProjectError : public Error {
 public:
  using Error::Error;
};

// While it lives, every read of this thread through this module (and the
// workbook reader) refuses a file whose real path, links resolved, lies
// outside `folder`: a project from an untrusted source then cannot make the
// gate copy another file of the machine into its records and reports.
class Confinement {
 public:
  explicit Confinement(const std::filesystem::path& folder);
  ~Confinement();
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;

 private:
  std::filesystem::path previous_;
};

// Throws OutsideProjectError when this thread is confined and the open file
// `fd` (read as `path`) lies outside its folder.
void check_confined(int fd, const std::filesystem::path& path);

// Throws OutsideProjectError when this thread is confined and `path`, links
// resolved, lies outside its folder. Nothing is opened; a missing file passes.
void check_confined(const std::filesystem::path& path);

// The file an input path names: absolute paths as they are, relative ones
// joined to the project folder (never the working directory).
std::filesystem::path resolve_input_path(const std::filesystem::path& project_root,
                                         const std::string& configured_path);

// 64 lower-case hex digits of the file's SHA-256, or "" when nothing exists at
// the path. A path that exists but cannot be read as a file throws ReadError.
std::string compute_file_hash(const std::filesystem::path& filepath);

}  // namespace murdal::input_file
