// The key is the full key's UTF-8 bytes, the IV its ASCII form ("?" for each non-ASCII character), each
// zero-filled or cut to 32 and 16 bytes.
#include "service/AesText.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "platform/TextCodec.h"

namespace {

// For example, a 40-byte key keeps its first 32 bytes, and a 5-byte key is followed by 27 zero
// bytes.
std::string KeyBytes(const std::string& fullKey) {
  std::string k = fullKey.substr(0, 32);
  k.resize(32, '\0');
  return k;
}

// One IV byte per character: ASCII bytes are copied, each UTF-8 lead byte adds '?' and
// continuation bytes are skipped. For example, "ab", a two-byte character and "c" give "ab?c" plus
// 12 zero bytes.
std::string IvBytes(const std::string& fullKey) {
  std::string iv;
  for (size_t i = 0; i < fullKey.size() && iv.size() < 16; ++i) {
    const auto c = static_cast<unsigned char>(fullKey[i]);
    if (c < 0x80) {
      iv += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {  // the first byte of a UTF-8 sequence stands for its character
      iv += '?';
    }
  }
  iv.resize(16, '\0');
  return iv;
}

std::string Crypt(const std::string& in, const std::string& fullKey, bool encrypt) {
  // The key's line breaks are normalised first, so keys typed with LF or with CR LF derive the
  // same key and IV.
  const std::string fk = NormalizeLineBreaks(fullKey);
  const std::string key = KeyBytes(fk), iv = IvBytes(fk);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES initialisation failed");
  // With padding off the input must be whole 16-byte blocks, which both callers ensure; otherwise
  // the final step fails and this throws.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // Leaves one spare block beyond the input for what the update and final steps may write.
  std::string out(in.size() + 16, '\0');
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
    throw std::runtime_error("AES failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string NormalizeLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // A CR LF or LF CR pair becomes one CR LF, but repeated single breaks stay separate: "a\n\nb"
  // keeps two breaks.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      const char other = c == '\r' ? '\n' : '\r';
      if (i + 1 < text.size() && text[i + 1] == other) ++i;
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string AesEncryptText(const std::string& text, const std::string& fullKey) {
  std::string plain = NormalizeLineBreaks(text);
  if (plain.empty()) return "";
  // Zero-fills to the next block boundary: 20 bytes become 32. Decryption strips the trailing
  // zeros again.
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  const std::string cipher = Crypt(plain, fullKey, true);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(cipher.size() * 2);
  for (unsigned char b : cipher) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

std::string AesDecryptText(const std::string& hex, const std::string& fullKey) {
  std::string cipher;
  cipher.reserve(hex.size() / 2);
  // A final unpaired hex character is ignored.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0)
      throw std::runtime_error("'" + hex.substr(i, 2) + "' is not a valid hexadecimal value");
    cipher += static_cast<char>(hi * 16 + lo);
  }
  if (cipher.empty() || cipher.size() % 16 != 0) return "";
  std::string plain = Crypt(cipher, fullKey, false);
  while (!plain.empty() && plain.back() == '\0') plain.pop_back();
  // Output that is not valid UTF-8 gives "", as documented for a wrong key.
  if (!IsValidUtf8(plain)) return "";
  return NormalizeLineBreaks(plain);
}
