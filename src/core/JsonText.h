// JSON string escaping: one function for each rule that the program's JSON texts follow.
#pragma once

#include <string>
#include <string_view>

// The inside of a JSON string as the master-data upload and the scan download write it: the backslash,
// the double quote, backspace, tab, line feed, form feed and carriage return get their backslash forms;
// every other byte stays as it is (other controls and the slash included).
std::string JsonEscape(std::string_view text);
// The same, appended to out.
void AppendJsonEscaped(std::string& out, std::string_view text);

// The form of the codes below 32 in JsonEscapeAscii.
enum class JsonControls {
  ShortForms,  // \b \t \n \f \r, the others \uXXXX
  Unicode,     // all \uXXXX
};

// The inside of a JSON string in plain ASCII (the replies' messages): the double quote and the backslash
// get a backslash; the codes below 32 as controls says; every character from 128 up becomes \uXXXX
// (upper-case hexadecimal) of its UTF-16 code units; invalid UTF-8 reads as U+FFFD; the slash stays.
std::string JsonEscapeAscii(std::string_view text, JsonControls controls = JsonControls::ShortForms);

// The text as a quoted JSON string appended to out, non-ASCII characters kept (the data set texts): the
// double quote and the backslash get a backslash, \b \t \n \f \r, other codes below 32 as \u00XX;
// invalid UTF-8 becomes U+FFFD, so the text is always valid JSON.
void AppendJsonString(std::string& out, std::string_view text);
// The same without the enclosing quotes (a name appended to a message).
void AppendJsonStringInside(std::string& out, std::string_view text);
