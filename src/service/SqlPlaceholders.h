// Filling the "$name$" placeholders of a stored SQL text with client values so that no value can change
// the statement. The text is scanned as the server will lex the result: inside a single-quoted literal a
// value is escaped for that literal by the connection's rule; in plain SQL a value that is a plain token
// (an optional "-", then ASCII letters, digits, "_", "." and ",") stands as it is (ids, names, lists such
// as 1,2,3) and any other value becomes a quoted literal; in a comment it cannot end the comment; in a
// quoted name or a dollar-quoted body only a plain token may stand.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class SqlDialect { Sqlite, MySql, Postgres, Odbc };

// The dialect of a data-access provider name ("SQLite", "MySQL", "PostgreSQL"; anything else is ODBC).
SqlDialect SqlDialectOfProvider(const std::string& providerName);

// Placeholder values by name, in the order the client sent them; the first of a name counts.
using PlaceholderValues = std::vector<std::pair<std::string, std::string>>;

// The content of a single-quoted literal that reads back as the given text (quotes not included). Asked
// once with "\" to learn whether a backslash escapes inside such a literal on this connection.
using LiteralEscape = std::function<std::string(const std::string&)>;

// A value that cannot stand where its placeholder is.
class PlaceholderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Replaces every "$name$" of text, left to right in one pass (a value is not searched again), with the
// value of name; a placeholder of a name that has no value stays. Throws PlaceholderError.
std::string ReplacePlaceholders(std::string_view text, const PlaceholderValues& values, SqlDialect dialect,
                                const LiteralEscape& escape);

// Whether a value may stand unquoted in plain SQL.
bool IsPlainSqlToken(std::string_view value);
