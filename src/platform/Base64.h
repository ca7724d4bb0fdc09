// The one Base64 codec (RFC 4648 standard alphabet): encoding pads with "="; decoding is strict, so that a
// damaged payload is refused before anything is written with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string Base64Encode(std::string_view bytes);
// The same appended to out; a stream is encoded in pieces whose sizes are multiples of 3 bytes but the last.
void Base64EncodeAppend(std::string& out, std::string_view bytes);

// The bytes of text; nullopt when text holds a character outside the alphabet, a "=" before the end, more
// than two "=", or a lone last character. Missing padding is accepted.
std::optional<std::string> Base64Decode(std::string_view text);

// The upload form of a payload: blanks become "+" (an unencoded "+" of a form body arrives as a blank), CR
// and LF are skipped, then Base64Decode.
std::optional<std::string> Base64DecodeUpload(std::string_view text);
