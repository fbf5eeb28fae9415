/*
 * Hashes bytes with SHA-256 and makes random ids, all printed through to_hex. Whole buffers go
 * through sha256, which keeps a context per thread, while Sha256 owns a context of its own and is
 * fed by update until hex_digest ends it.
 */
#include "platform/digest.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>

#include "platform/error.hpp"

namespace murdal::digest {

namespace {

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so 0xa7 becomes "a7".
    out[2 * i] = kHex[data[i] >> 4];
    out[2 * i + 1] = kHex[data[i] & 0x0f];
  }
  return out;
}

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1)
    throw Error("SHA-256 initialisation failed");
}

Sha256::~Sha256() { EVP_MD_CTX_free(impl_->ctx); }

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(impl_->ctx, data, size) != 1) throw Error("SHA-256 update failed");
}

// Finalises the context, so call it once and pass no more data to update afterwards.
std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, md.data(), &len) != 1) throw Error("SHA-256 final failed");
  return to_hex(md.data(), len);
}

Sha256Digest sha256(std::string_view bytes) {
  // Finding keys hash once per violation: reuse one context per thread
  // instead of allocating and fetching the algorithm every time.
  struct Context {
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() {
      EVP_MD_CTX_free(ctx);
      EVP_MD_free(md);
    }
  };
  // One context per thread needs no locking and is freed when the thread ends.
  thread_local Context c;
  Sha256Digest md{};
  unsigned int len = 0;
  // Initialising on every call clears whatever the previous hash left behind. The null checks are
  // here because the Context constructor does not report a failed allocation.
  if (!c.md || !c.ctx || EVP_DigestInit_ex2(c.ctx, c.md, nullptr) != 1 ||
      EVP_DigestUpdate(c.ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(c.ctx, md.data(), &len) != 1)
    throw Error("SHA-256 failed");
  return md;
}

std::string sha256_hex(std::string_view bytes, std::size_t digest_bytes) {
  Sha256Digest md = sha256(bytes);
  // A request for more than 32 bytes is cut to the whole digest; 8 bytes give 16 hex digits.
  return to_hex(md.data(), std::min(digest_bytes, md.size()));
}

std::string uuid4_hex() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw Error("random source failed");
  // A byte of 0xff becomes 0x4f here and 0xbf on the next line.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return to_hex(b.data(), b.size());
}

}  // namespace murdal::digest
