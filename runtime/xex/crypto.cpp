#include "runtime/xex/crypto.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>

namespace xex {
namespace {

constexpr int HexValue(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

constexpr Aes128Key ParseKey(const char* hex) {
  Aes128Key key{};
  for (int i = 0; i < 16; ++i) {
    int high = HexValue(hex[2 * i]);
    int low = high < 0 ? -1 : HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) throw "VANTREL_XEX_KEY must be 32 hexadecimal digits";
    key[i] = static_cast<uint8_t>(high * 16 + low);
  }
  if (hex[32] != '\0') throw "VANTREL_XEX_KEY must be 32 hexadecimal digits";
  return key;
}

constexpr Aes128Key kBuildKey = ParseKey(VANTREL_XEX_KEY);

bool RunCbc(const Aes128Key& key, const uint8_t* input, uint8_t* output, size_t length,
            int encrypt) {
  if (length % 16 != 0) return false;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) return false;
  const uint8_t iv[16] = {};
  if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt) != 1)
    return false;
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  // EVP takes int lengths: feed large buffers in pieces; CBC state carries over.
  constexpr size_t kPiece = size_t{1} << 30;
  while (length != 0) {
    size_t piece = length < kPiece ? length : kPiece;
    int written = 0;
    if (EVP_CipherUpdate(context.get(), output, &written, input, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece)
      return false;
    input += piece;
    output += piece;
    length -= piece;
  }
  int tail = 0;
  return EVP_CipherFinal_ex(context.get(), output, &tail) == 1 && tail == 0;
}

}  // namespace

const Aes128Key& BuildKey() { return kBuildKey; }

bool DecryptAes128Cbc(const Aes128Key& key, const uint8_t* input, uint8_t* output,
                      size_t length) {
  return RunCbc(key, input, output, length, 0);
}

bool EncryptAes128Cbc(const Aes128Key& key, const uint8_t* input, uint8_t* output,
                      size_t length) {
  return RunCbc(key, input, output, length, 1);
}

CbcDecryptStream::CbcDecryptStream(const Aes128Key& key) : context_(EVP_CIPHER_CTX_new()) {
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_);
  const uint8_t iv[16] = {};
  if (context != nullptr &&
      EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, key.data(), iv) != 1) {
    EVP_CIPHER_CTX_free(context);
    context_ = nullptr;
  }
  if (context_ != nullptr) EVP_CIPHER_CTX_set_padding(context, 0);
}

CbcDecryptStream::~CbcDecryptStream() { EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(context_)); }

bool CbcDecryptStream::Decrypt(const uint8_t* input, uint8_t* output, size_t length) {
  auto* context = static_cast<EVP_CIPHER_CTX*>(context_);
  if (context == nullptr || length % 16 != 0) return false;
  constexpr size_t kPiece = size_t{1} << 30;
  while (length != 0) {
    size_t piece = length < kPiece ? length : kPiece;
    int written = 0;
    if (EVP_DecryptUpdate(context, output, &written, input, static_cast<int>(piece)) != 1 ||
        static_cast<size_t>(written) != piece)
      return false;
    input += piece;
    output += piece;
    length -= piece;
  }
  return true;
}

Sha1Digest Sha1(const uint8_t* data, size_t length) {
  Sha1Digest digest{};
  unsigned int size = 0;
  EVP_Digest(data, length, digest.data(), &size, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace xex
