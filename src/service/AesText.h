// Text encryption of "/getAES256str": AES-256-CBC without padding, the key and the initialisation vector both
// taken from the full key text, the text zero-filled to whole blocks, the cipher as upper-case hex. Stored
// cipher texts and peers rely on exactly this form.
#pragma once

#include <string>

// Hex cipher text of text (UTF-8) under fullKey; "" for an empty text.
std::string AesEncryptText(const std::string& text, const std::string& fullKey);

// The text of hex under fullKey; "" when the cipher is not whole blocks or the result is not valid UTF-8 (a
// wrong key). Throws std::runtime_error when hex holds a character that is not a hexadecimal digit.
std::string AesDecryptText(const std::string& hex, const std::string& fullKey);

// Every line break (CR LF, LF CR, CR or LF) made CR LF.
std::string NormalizeLineBreaks(const std::string& text);
