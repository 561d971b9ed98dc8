/*
 * Computes SHA-256 through OpenSSL's EVP interface, over bytes in memory or over a file read in
 * pieces. Both ways go through Digest, which sets up the context, lets the caller feed it through
 * an update callback and then finishes it. A failed step gives an empty string, which a finished
 * digest never is.
 */
#include "util/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <memory>

namespace util {
namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string Hex(std::string_view digest) {
  std::string hex;
  char two[3];
  for (const char c : digest) {
    // Without the cast a signed char of 0xE3 would widen to "ffffffe3", and `two` would keep only
    // "ff".
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    hex += two;
  }
  return hex;
}

// The digest of what `feed` hands over; empty when OpenSSL or `feed` failed.
template <class Feed>
std::string Digest(Feed&& feed) {
  Context context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  if (!feed([&](const char* data, std::size_t size) {
        return EVP_DigestUpdate(context.get(), data, size) == 1;
      })) {
    return {};
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

std::string Sha256(std::string_view bytes) {
  return Digest([&](auto&& update) { return update(bytes.data(), bytes.size()); });
}

std::string Sha256Hex(std::string_view bytes) {
  return Hex(Sha256(bytes));
}

std::string Sha256HexOfFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string digest = Digest([&](auto&& update) {
    char buffer[64 * 1024];
    while (in) {
      in.read(buffer, sizeof buffer);
      // The last read may come up short and set the fail state, yet its bytes count, so gcount
      // decides what is hashed.
      if (in.gcount() > 0 && !update(buffer, static_cast<std::size_t>(in.gcount()))) return false;
    }
    return !in.bad();
  });
  return digest.empty() ? std::string() : Hex(digest);
}

}  // namespace util
