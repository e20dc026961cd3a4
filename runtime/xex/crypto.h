// AES-128-CBC and SHA-1 for the executable image, through OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace xex {

using Aes128Key = std::array<uint8_t, 16>;
using Sha1Digest = std::array<uint8_t, 20>;

// The build's key that decrypts an image's file key (the VANTREL_XEX_KEY build setting).
const Aes128Key& BuildKey();

// Decrypts `length` bytes (a multiple of 16) as one CBC stream with an all-zero
// initialisation vector, without padding. `input` and `output` may be the same buffer.
bool DecryptAes128Cbc(const Aes128Key& key, const uint8_t* input, uint8_t* output,
                      size_t length);
// The encrypting direction, for the project's writer of images.
bool EncryptAes128Cbc(const Aes128Key& key, const uint8_t* input, uint8_t* output,
                      size_t length);

// Decrypts one CBC stream (all-zero initialisation vector, no padding) in consecutive
// pieces, each a multiple of 16 bytes, so that a reader can decrypt just ahead of its use.
class CbcDecryptStream {
 public:
  explicit CbcDecryptStream(const Aes128Key& key);
  ~CbcDecryptStream();
  CbcDecryptStream(const CbcDecryptStream&) = delete;
  CbcDecryptStream& operator=(const CbcDecryptStream&) = delete;
  bool Decrypt(const uint8_t* input, uint8_t* output, size_t length);

 private:
  void* context_;  // EVP_CIPHER_CTX
};

Sha1Digest Sha1(const uint8_t* data, size_t length);

}  // namespace xex
