// Connection strings: "Name=Value;..." parsed into items.
#include <string_view>

#include "dac/Dac.h"
#include "dac/DacDetail.h"

namespace dac {

using detail::TrimView;

// --- ConnectionString
//
// Items are separated by ';'; an item is Name=Value, split at its first '='. Names are trimmed and compare
// without regard to case; values are kept as written, except that a value that starts with '"' or '\'' and
// whose closing quote ends the item is unquoted (a doubled quote inside stands for one), so that a quoted
// value may hold ';'. Empty items are passed over; an item without '=' has an empty value. When a name
// appears twice the last one counts.

ConnectionString::ConnectionString(const std::string& text) : text_(text) {
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j < n && text[j] != '=' && text[j] != ';') ++j;
    std::string name(TrimView(std::string_view(text).substr(i, j - i)));
    std::string value;
    if (j < n && text[j] == '=') {
      ++j;
      bool quoted = false;
      if (j < n && (text[j] == '"' || text[j] == '\'')) {
        const char q = text[j];
        std::string v;
        size_t k = j + 1;
        bool closed = false;
        while (k < n) {
          if (text[k] == q) {
            if (k + 1 < n && text[k + 1] == q) {
              v += q;
              k += 2;
              continue;
            }
            closed = true;
            ++k;
            break;
          }
          v += text[k++];
        }
        size_t after = k;
        while (after < n && (text[after] == ' ' || text[after] == '\t')) ++after;
        if (closed && (after == n || text[after] == ';')) {
          value = std::move(v);
          j = after;
          quoted = true;
        }
      }
      if (!quoted) {
        size_t k = text.find(';', j);
        if (k == std::string::npos) k = n;
        value = text.substr(j, k - j);
        j = k;
      }
    }
    if (!name.empty()) items_.emplace_back(std::move(name), std::move(value));
    i = j + 1;
  }
}

std::string ConnectionString::Get(const std::string& name, const std::string& fallback) const {
  std::string_view key = TrimView(name);
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (detail::EqualsNoCase(it->first, key)) return it->second;
  return fallback;
}

bool ConnectionString::Has(const std::string& name) const {
  std::string_view key = TrimView(name);
  for (const auto& item : items_)
    if (detail::EqualsNoCase(item.first, key)) return true;
  return false;
}

}  // namespace dac
