// The text rules of the request service, apart from any socket: the percent decodings of the path, the
// form body and a parameter's value, the name encoding of the parameter lookup, the delimited-text split of
// a query or a form body, JSON string escaping and UTF-8 clean-up; each function says
// where it is used. All of them take any bytes and never fail.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvurl {

// Path rule (path, form body): "%" with two hexadecimal digits (either case) becomes that byte; any other
// "%" stays; "+" stays. The result is made valid UTF-8 (Utf8Clean).
std::string DecodePath(std::string_view text);

// Static-file rule: as DecodePath, but "+" becomes a blank. The bytes are returned as they are.
std::string DecodeStaticUrl(std::string_view text);

// Value rule of GetRequestParam: "%%" becomes "%", "%" with two hexadecimal digits becomes that byte, "+"
// becomes a blank; any other "%" makes the whole result empty (ok=false). The result is valid UTF-8.
std::string DecodeValue(std::string_view text, bool* ok = nullptr);

// Name encoding of GetRequestParam: A-Z a-z 0-9 ! $ ' ( ) * - . _ @ stay, a blank becomes "+", every other
// byte becomes "%" and two upper-case hexadecimal digits.
std::string EncodeName(std::string_view text);

// The delimited-text split with "&" as delimiter and the double quote as quote character,
// appending the entries to out. A NUL byte ends the text, as it ends a C string.
void SplitDelimited(std::string_view text, std::vector<std::string>& out);

// The text as the inside of a JSON string without the quotes (JsonEscapeMessage): \b \t \n
// \f \r, \" and \\; other codes below 32 and every character from 128 up as \uXXXX (upper-case hex) of
// its UTF-16 code units; invalid UTF-8 reads as U+FFFD.
std::string JsonEscape(std::string_view text);

// True when the bytes are valid UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool IsValidUtf8(std::string_view text);
// The bytes with every invalid UTF-8 sequence replaced by U+FFFD ("read as UTF-8 text").
std::string Utf8Clean(std::string_view text);

// ASCII letters lower-cased, all other bytes unchanged.
std::string AsciiLower(std::string_view text);
bool AsciiIEquals(std::string_view a, std::string_view b);
bool AsciiIContains(std::string_view haystack, std::string_view needle);

}  // namespace qvurl
