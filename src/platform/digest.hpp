// SHA-256 digests and random identifiers, over OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace murdal::digest {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view bytes);

// Lower-case hexadecimal of the first `digest_bytes` bytes of the SHA-256.
std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes = 32);

// Incremental SHA-256 for data that arrives in chunks (file hashing).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The 32 lower-case hex digits (no hyphens) of a fresh random version-4 UUID.
std::string uuid4_hex();

}  // namespace murdal::digest
