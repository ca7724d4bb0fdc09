// The entries are split in place: a quoted entry, unquoted, is never longer than its quoted form, so the
// text it came from has room for it. Two passes over a text, one to count the entries and one to index
// them, so that the index is made once at its final size.
#include "service/RequestParams.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/TextCodec.h"
#include "service/UrlCoding.h"

namespace {

// Offsets and lengths are 32-bit: four times the largest body the server takes.
constexpr size_t kMaxTextBytes = UINT32_MAX;

// Walks the entries of s[0, n) by the delimited-text rule and gives each non-empty one to emit(start,
// length). With Unquote the quoted entries are rewritten in place, unquoted, at their start.
template <bool Unquote, class Emit>
void ForEachEntry(char* s, size_t n, Emit emit) {
  if (const void* nul = std::memchr(s, '\0', n)) n = static_cast<size_t>(static_cast<const char*>(nul) - s);
  auto blank = [&](size_t i) { return i < n && static_cast<unsigned char>(s[i]) <= ' '; };
  size_t p = 0;
  while (blank(p)) ++p;
  while (p < n) {
    size_t start, length;
    if (s[p] == '"') {
      start = ++p;
      size_t w = p;
      while (p < n) {
        if (s[p] == '"') {
          if (p + 1 < n && s[p + 1] == '"') {
            if constexpr (Unquote) s[w] = '"';
            ++w;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        if constexpr (Unquote) s[w] = s[p];
        ++w;
        ++p;
      }
      length = w - start;
    } else {
      start = p;
      while (p<n&& static_cast<unsigned char>(s[p])> ' ' && s[p] != '&') ++p;
      length = p - start;
    }
    if (length > 0) emit(start, length);
    while (blank(p)) ++p;
    if (p < n && s[p] == '&') {
      do {
        ++p;
      } while (blank(p));
    }
  }
}

}  // namespace

RequestParams::RequestParams(std::initializer_list<std::string_view> entries) {
  for (std::string_view e : entries) push_back(e);
}

RequestParams::RequestParams(const RequestParams& o) : text_(o.text_), spans_(o.spans_) {}

RequestParams& RequestParams::operator=(const RequestParams& o) {
  if (this != &o) {
    RequestParams copy(o);
    text_.swap(copy.text_);
    spans_.swap(copy.spans_);
    Recharge();
  }
  return *this;
}

void RequestParams::ChargeTo(RequestBudget* budget) {
  charge_ = BudgetCharge(budget);
  if (!charge_.Hold(HeldBytes())) throw InFlightBudgetExceeded();
}

uint64_t RequestParams::HeldBytes() const {
  return text_.capacity() + spans_.capacity() * sizeof(Span);
}

void RequestParams::Recharge() {
  // The library may round a reservation up; a few bytes over the budget are not refused afterwards.
  (void)charge_.Hold(HeldBytes());
}

void RequestParams::Reserve(size_t extraText, size_t extraSpans) {
  if (text_.size() + extraText > kMaxTextBytes) throw std::length_error("request parameters too long");
  size_t textCap = text_.capacity(), spanCap = spans_.capacity();
  if (text_.size() + extraText > textCap) textCap = text_.size() + extraText;
  if (spans_.size() + extraSpans > spanCap) spanCap = spans_.size() + extraSpans;
  if (textCap == text_.capacity() && spanCap == spans_.capacity()) return;
  if (!charge_.Hold(textCap + spanCap * sizeof(Span))) throw InFlightBudgetExceeded();
  text_.reserve(textCap);
  spans_.reserve(spanCap);
  Recharge();
}

void RequestParams::push_back(std::string_view entry) {
  // One at a time (tests, the JSON body's five entries): room grows by half as much again.
  if (text_.size() + entry.size() > text_.capacity() || spans_.size() == spans_.capacity())
    Reserve(std::max(entry.size(), text_.size() / 2), std::max<size_t>(1, spans_.size() / 2));
  const size_t offset = text_.size();
  text_.append(entry);
  spans_.push_back({static_cast<uint32_t>(offset), static_cast<uint32_t>(entry.size())});
}

void RequestParams::AppendSplit(std::string_view text) {
  const size_t from = text_.size();
  Reserve(text.size(), 0);
  text_.append(text);
  SplitFrom(from);
}

void RequestParams::AppendFormBody(std::string_view body) {
  BudgetCharge scratch(charge_.budget());
  std::string cleaned;  // only for a body that is not valid UTF-8
  if (!IsValidUtf8(body)) {
    // A byte made U+FFFD takes three.
    if (!scratch.Hold(3 * static_cast<uint64_t>(body.size()))) throw InFlightBudgetExceeded();
    cleaned = Utf8Clean(body);
    body = cleaned;
  }
  const size_t from = text_.size();
  Reserve(body.size(), 0);
  qvurl::AppendPathDecoded(text_, body);
  std::string().swap(cleaned);
  if (!IsValidUtf8(std::string_view(text_).substr(from))) {
    if (!scratch.Hold(3 * static_cast<uint64_t>(text_.size() - from))) throw InFlightBudgetExceeded();
    std::string decoded = Utf8Clean(std::string_view(text_).substr(from));
    text_.resize(from);
    Reserve(decoded.size(), 0);
    text_ += decoded;
  }
  SplitFrom(from);
}

void RequestParams::SplitFrom(size_t from) {
  char* s = text_.data() + from;
  const size_t n = text_.size() - from;
  size_t count = 0;
  ForEachEntry<false>(s, n, [&](size_t, size_t) { ++count; });
  if (count == 0) {
    text_.resize(from);
    return;
  }
  Reserve(0, count);
  s = text_.data() + from;
  ForEachEntry<true>(s, n, [&](size_t start, size_t length) {
    spans_.push_back({static_cast<uint32_t>(from + start), static_cast<uint32_t>(length)});
  });
}

void RequestParams::clear() {
  text_.clear();
  spans_.clear();
}

bool RequestParams::operator==(const RequestParams& o) const {
  if (size() != o.size()) return false;
  for (size_t i = 0; i < size(); ++i)
    if ((*this)[i] != o[i]) return false;
  return true;
}
