// What the network providers share about SQL text and values read as text: finding ":Name" parameters
// outside literals, quoted identifiers and comments (so '12:30' and "::" stay as they are), cutting a text
// into its statements, and turning a value's text into a Value by the field's type.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dac/Dac.h"

namespace dac::sqltext {

enum class Dialect { MySql, Postgres, Odbc };

// One piece of a scanned text: plain SQL, or a parameter (name without ':').
struct Piece {
  bool param = false;
  std::string text;
};

// The text split into SQL and parameters. A ':' counts only when a letter or '_' follows and no ':' stands
// before it; literals ('...', "...", `...`, [...] for ODBC, E'...' and $tag$...$tag$ for PostgreSQL,
// backslash escapes for MySQL) and comments (--, #  for MySQL, /* */) are passed over.
std::vector<Piece> Scan(std::string_view sql, Dialect dialect);
bool HasParams(const std::vector<Piece>& pieces);

// The statements of a scanned text, cut at each ';' outside literals and comments; blank ones dropped.
std::vector<std::vector<Piece>> SplitStatements(const std::vector<Piece>& pieces);

// A value's text as the layer's Value for a field of the given type: numbers, booleans ("t"/"f", "1"/"0",
// "true"/"false"), dates ("yyyy-mm-dd[ hh:mm:ss[.fraction]][zone]", "hh:mm:ss[.fraction]"); a zero date
// reads as NULL; decimals stay text (their digits); a text that does not fit stays text.
Value FromText(FieldType type, std::string_view text);

// A parameter's value as text for a server that converts it ("1"/"0" for booleans, dates ISO).
std::string ParamText(const Value& value);

// Decimal type by precision and scale: ftBCD when p <= 14 and s <= 4, else ftFMTBcd.
void SetDecimal(FieldDef& field, int precision, int scale);

}  // namespace dac::sqltext
