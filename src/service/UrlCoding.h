// The text rules of the request service, apart from any socket: the percent decodings of the path, the
// form body and a parameter's value, and ASCII case (the delimited-text split is RequestParams');
// each function says where it is used. All of them take any bytes and never fail. The encoding of names
// is core/PercentEncoding.h, JSON escaping core/JsonText.h, UTF-8 platform/TextCodec.h.
#pragma once

#include <string>
#include <string_view>

namespace qvurl {

// Path rule (path, form body): "%" with two hexadecimal digits (either case) becomes that byte; any other
// "%" stays; "+" stays. The result is made valid UTF-8 (Utf8Clean).
std::string DecodePath(std::string_view text);

// The path rule's decoding without the UTF-8 check, appended to out (the form body, split in place).
void AppendPathDecoded(std::string& out, std::string_view text);

// Static-file rule: as DecodePath, but "+" becomes a blank. The bytes are returned as they are.
std::string DecodeStaticUrl(std::string_view text);

// Value rule of GetRequestParam: "%%" becomes "%", "%" with two hexadecimal digits becomes that byte, "+"
// becomes a blank; any other "%" makes the whole result empty (ok=false). The result is valid UTF-8.
std::string DecodeValue(std::string_view text, bool* ok = nullptr);
// The value rule on text[from, end) in place (the decoding is never longer), without the UTF-8 check;
// false, and the text cut back to from, on a malformed escape.
bool DecodeValueInPlace(std::string& text, size_t from);

// ASCII letters lower-cased, all other bytes unchanged.
std::string AsciiLower(std::string_view text);
bool AsciiIEquals(std::string_view a, std::string_view b);
bool AsciiIContains(std::string_view haystack, std::string_view needle);

}  // namespace qvurl
