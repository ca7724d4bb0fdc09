// The text is first cut into its own pieces and placeholders; then a lexer of the dialect runs over the
// pieces while the result is built, deciding from the result so far (what the server will see) where each
// value lands. A value is written so that the lexer's state after it is the state before it: escaped
// content stays inside its literal, a quoted literal or a plain token in plain SQL neither opens nor joins
// anything, and a comment stays a comment. Where that cannot be made sure, the value is refused.
#include "service/SqlPlaceholders.h"

#include <optional>

namespace {

bool NameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
}

enum class Region { Code, Single, Double, Backtick, Bracket, LineComment, BlockComment, Dollar };

struct Segment {
  bool placeholder = false;
  std::string text;  // the text's own characters, or the placeholder as written
  const std::string* value = nullptr;
};

// An empty value joins the characters around it ("-" and "-" make a comment): the lexer must see them
// joined, as the server will.
void AddText(std::vector<Segment>& out, std::string_view text) {
  if (text.empty()) return;
  if (!out.empty() && !out.back().placeholder)
    out.back().text.append(text);
  else
    out.push_back({false, std::string(text)});
}

std::vector<Segment> Cut(std::string_view text, const PlaceholderValues& values) {
  std::vector<Segment> out;
  size_t run = 0, i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      ++i;
      continue;
    }
    const std::pair<std::string, std::string>* hit = nullptr;
    for (const auto& v : values) {
      const std::string& n = v.first;
      if (i + n.size() + 2 <= text.size() && text.compare(i + 1, n.size(), n) == 0 &&
          text[i + n.size() + 1] == '$') {
        hit = &v;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    AddText(out, text.substr(run, i - run));
    if (!hit->second.empty())
      out.push_back({true, std::string(text.substr(i, hit->first.size() + 2)), &hit->second});
    i += hit->first.size() + 2;
    run = i;
  }
  AddText(out, text.substr(run));
  return out;
}

class Filler {
 public:
  Filler(SqlDialect d, const LiteralEscape& escape) : d_(d), escape_(escape) {}

  std::string Run(const std::vector<Segment>& segments) {
    bool any = false;
    for (const Segment& s : segments) any = any || s.placeholder;
    if (any) standardBackslash_ = escape_("\\") != "\\";
    for (size_t k = 0; k < segments.size(); ++k) {
      if (segments[k].placeholder)
        Value(segments[k]);
      else
        Text(segments[k].text, k + 1 == segments.size());
    }
    return std::move(out_);
  }

 private:
  [[noreturn]] static void Refuse(const Segment& s, const std::string& where) {
    throw PlaceholderError("The value of " + std::string(s.text) + " cannot stand " + where);
  }

  char Last() const { return out_.empty() ? '\0' : out_.back(); }

  // A "$" that could open a PostgreSQL dollar quote, followed by nothing but name characters up to the
  // end of the result: a value with name characters would extend its tag.
  bool OpenTagTail() const {
    if (d_ != SqlDialect::Postgres) return false;
    size_t i = out_.size();
    while (i > regionStart_ && NameChar(static_cast<unsigned char>(out_[i - 1]))) --i;
    if (i == regionStart_ || out_[i - 1] != '$') return false;
    return i - 1 == 0 || !NameChar(static_cast<unsigned char>(out_[i - 2]));
  }

  void Enter(Region r) {
    region_ = r;
    pendingEscape_ = false;
    regionStart_ = out_.size();
  }

  void Text(std::string_view s, bool lastSegment) {
    const auto at = [&](size_t k) -> int { return k < s.size() ? static_cast<unsigned char>(s[k]) : -1; };
    for (size_t k = 0; k < s.size(); ++k) {
      const char c = s[k];
      switch (region_) {
        case Region::Code:
          CodeChar(s, k, lastSegment);
          break;
        case Region::Single:
        case Region::Double:
        case Region::Backtick:
        case Region::Bracket: {
          const char close = region_ == Region::Single     ? '\''
                             : region_ == Region::Double   ? '"'
                             : region_ == Region::Backtick ? '`'
                                                           : ']';
          out_ += c;
          if (pendingEscape_) {
            pendingEscape_ = false;
          } else if (c == '\\' && backslash_) {
            pendingEscape_ = true;
          } else if (c == close) {
            const bool doubles = close != ']' || d_ == SqlDialect::Odbc;
            if (doubles && at(k + 1) == close) {
              out_ += close;
              ++k;
            } else {
              Enter(Region::Code);
            }
          }
          break;
        }
        case Region::LineComment:
          out_ += c;
          if (c == '\n' || (c == '\r' && d_ == SqlDialect::Postgres)) {
            Enter(Region::Code);
          } else if (c == '\r') {
            carriageReturn_ = true;
          }
          break;
        case Region::BlockComment:
          out_ += c;
          if (c == '*' && at(k + 1) == '/') {
            out_ += '/';
            ++k;
            if (--depth_ == 0) Enter(Region::Code);
          } else if (c == '/' && at(k + 1) == '*' && Nests()) {
            out_ += '*';
            ++k;
            ++depth_;
          }
          break;
        case Region::Dollar:
          if (s.substr(k, tag_.size()) == tag_) {
            out_ += tag_;
            k += tag_.size() - 1;
            Enter(Region::Code);
          } else {
            out_ += c;
          }
          break;
      }
      valueEnded_ = false;
    }
  }

  bool Nests() const { return d_ == SqlDialect::Postgres || d_ == SqlDialect::Odbc; }

  void CodeChar(std::string_view s, size_t& k, bool lastSegment) {
    const auto at = [&](size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
    const char c = s[k];
    switch (c) {
      case '\'': {
        // A quote right after a value would be doubled or prefixed by it (E'...').
        if (valueEnded_ && (NameChar(static_cast<unsigned char>(Last())) || Last() == '\'')) out_ += ' ';
        const size_t n = out_.size();
        const bool escapeString = d_ == SqlDialect::Postgres && n > 0 &&
                                  (out_[n - 1] == 'E' || out_[n - 1] == 'e') &&
                                  (n < 2 || !NameChar(static_cast<unsigned char>(out_[n - 2])));
        out_ += c;
        Enter(Region::Single);
        eString_ = escapeString;
        backslash_ = escapeString || standardBackslash_;
        return;
      }
      case '"':
        out_ += c;
        Enter(Region::Double);
        backslash_ = d_ == SqlDialect::MySql && standardBackslash_;
        return;
      case '`':
        out_ += c;
        if (d_ != SqlDialect::Postgres) {
          Enter(Region::Backtick);
          backslash_ = false;
        }
        return;
      case '[':
        out_ += c;
        if (d_ == SqlDialect::Sqlite || d_ == SqlDialect::Odbc) {
          Enter(Region::Bracket);
          backslash_ = false;
        }
        return;
      case '-':
        if (at(k + 1) == '-') {
          // MySQL wants a blank or control character after "--"; a value never starts with one.
          const bool comment = d_ != SqlDialect::MySql || (at(k + 2) >= 0 ? at(k + 2) <= 32 : lastSegment);
          out_ += "--";
          ++k;
          if (comment) {
            Enter(Region::LineComment);
            carriageReturn_ = false;
          }
          return;
        }
        out_ += c;
        return;
      case '#':
        out_ += c;
        if (d_ == SqlDialect::MySql) {
          Enter(Region::LineComment);
          carriageReturn_ = false;
        }
        return;
      case '/':
        if (at(k + 1) == '*') {
          out_ += "/*";
          ++k;
          // MySQL and MariaDB run the content of "/*!" and "/*M!" as SQL.
          const bool executable =
              d_ == SqlDialect::MySql && (at(k + 1) == '!' || (at(k + 1) == 'M' && at(k + 2) == '!'));
          if (!executable) {
            Enter(Region::BlockComment);
            depth_ = 1;
          }
          return;
        }
        out_ += c;
        return;
      case '$':
        if (d_ == SqlDialect::Postgres && !NameChar(static_cast<unsigned char>(Last()))) {
          size_t j = k + 1;
          while (j < s.size() && s[j] != '$' && NameChar(static_cast<unsigned char>(s[j]))) ++j;
          const bool digitFirst = j > k + 1 && s[k + 1] >= '0' && s[k + 1] <= '9';
          if (j < s.size() && s[j] == '$' && !digitFirst) {
            out_.append(s.substr(k, j - k + 1));
            Enter(Region::Dollar);
            tag_ = std::string(s.substr(k, j - k + 1));
            k = j;
            return;
          }
        }
        out_ += c;
        return;
      default:
        out_ += c;
    }
  }

  void Value(const Segment& s) {
    const std::string& v = *s.value;
    switch (region_) {
      case Region::Code:
        if (IsPlainSqlToken(v)) {
          if (OpenTagTail() && !v.empty()) out_ += ' ';
          if (!v.empty() && v[0] == '-' && Last() == '-')
            out_ += "(" + v + ")";  // "--" would open a comment
          else
            out_ += v;
        } else {
          const char last = Last();
          if (NameChar(static_cast<unsigned char>(last)) || last == '\'' || last == '$' || last == '&')
            out_ += ' ';  // no prefix (E, N, X, U&, _charset) and no doubled quote
          out_ += '\'' + escape_(v) + '\'';
        }
        valueEnded_ = true;
        return;
      case Region::Single:
        if (pendingEscape_) Refuse(s, "right after a backslash in a literal");
        out_ += eString_ ? EscapeStringContent(v) : escape_(v);
        return;
      case Region::Double:
      case Region::Backtick:
      case Region::Bracket:
        if (!IsPlainSqlToken(v)) Refuse(s, "in a quoted name");
        out_ += v;
        pendingEscape_ = false;
        return;
      case Region::Dollar:
        if (!IsPlainSqlToken(v) || TagTailInDollar()) Refuse(s, "in a dollar-quoted text");
        out_ += v;
        return;
      case Region::LineComment:
        if (carriageReturn_ && d_ == SqlDialect::Odbc) Refuse(s, "after a carriage return in a comment");
        for (char c : v) out_ += (c == '\n' || c == '\r') ? ' ' : c;
        return;
      case Region::BlockComment:
        for (char c : v) out_ += (c == '*' || c == '/') ? ' ' : c;
        return;
    }
  }

  // Inside a dollar-quoted text: a "$" followed only by name characters at the end of the result could
  // become its closing tag with the value.
  bool TagTailInDollar() const {
    size_t i = out_.size();
    while (i > regionStart_ && NameChar(static_cast<unsigned char>(out_[i - 1]))) --i;
    return i > regionStart_ && out_[i - 1] == '$';
  }

  // PostgreSQL E'...': backslashes escape whatever the server's setting.
  static std::string EscapeStringContent(const std::string& v) {
    std::string out;
    for (char c : v) {
      if (c == '\\' || c == '\'') out += c;
      out += c;
    }
    return out;
  }

  SqlDialect d_;
  const LiteralEscape& escape_;
  std::string out_;
  Region region_ = Region::Code;
  size_t regionStart_ = 0;
  bool standardBackslash_ = false;
  bool backslash_ = false;
  bool eString_ = false;
  bool pendingEscape_ = false;
  bool carriageReturn_ = false;
  bool valueEnded_ = false;
  int depth_ = 0;
  std::string tag_;
};

}  // namespace

SqlDialect SqlDialectOfProvider(const std::string& providerName) {
  std::string p;
  for (char c : providerName) p += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  if (p == "sqlite") return SqlDialect::Sqlite;
  if (p == "mysql") return SqlDialect::MySql;
  if (p == "postgresql") return SqlDialect::Postgres;
  return SqlDialect::Odbc;
}

bool IsPlainSqlToken(std::string_view v) {
  if (v == "-") return false;
  if (!v.empty() && v[0] == '-') v.remove_prefix(1);
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == ',';
    if (!ok) return false;
  }
  return true;
}

std::string ReplacePlaceholders(std::string_view text, const PlaceholderValues& values, SqlDialect dialect,
                                const LiteralEscape& escape) {
  return Filler(dialect, escape).Run(Cut(text, values));
}
