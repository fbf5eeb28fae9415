// Atomic, durable file replacement for everything written under .murdal/.
// The bytes go to a fresh hidden temporary file beside the target (exclusive
// creation, owner-only), are flushed to stable storage, and the file is renamed
// over the target; the directory is flushed last so the rename survives a power
// loss. On any failure the temporary file is removed and the old target is intact.
// Used by the state store and the waiver, sign-off, comment and audit stores.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/error.hpp"

namespace murdal::atomic_file {

class FileWriteError : public Error {
 public:
  using Error::Error;
};

// Temporary names are prefix + 8 characters of [a-z0-9_] + ".tmp", so a file left
// behind by a killed writer is hidden and never ends in ".json".
inline constexpr std::string_view DEFAULT_TEMP_PREFIX = ".murdal_";

// Replaces `target` with `bytes` in one step. The target's directory must exist.
// The stored file is readable and writable by the owner only.
// Throws FileWriteError naming the target and the system's reason.
void write(const std::filesystem::path& target, std::string_view bytes,
           std::string_view temp_prefix = DEFAULT_TEMP_PREFIX);

// As write, with the bytes made piece by piece: `produce` passes each piece to the
// function it is given. An exception from `produce` leaves the old target intact.
using Pieces = std::function<void(std::string_view)>;
void write_pieces(const std::filesystem::path& target,
                  const std::function<void(const Pieces&)>& produce,
                  std::string_view temp_prefix = DEFAULT_TEMP_PREFIX);

// Creates `dir` and any missing ancestors (existing ones are no error) and
// flushes each parent whose entries changed, so new directories are durable too.
void create_directories(const std::filesystem::path& dir);

// Flushes a directory's entries to stable storage.
void sync_directory(const std::filesystem::path& dir);

}  // namespace murdal::atomic_file
