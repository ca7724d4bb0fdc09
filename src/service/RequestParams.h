// The request's ordered "name=value" entries. They live as views of one text per request (the query's and
// the body's bytes as split), never as a string each, and what they hold is charged to the request's
// budget before it is taken: a body of a million delimiters holds nothing per delimiter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "service/RequestBudget.h"

class RequestParams {
 public:
  RequestParams() = default;
  RequestParams(std::initializer_list<std::string_view> entries);
  // A copy holds its own texts and no charge.
  RequestParams(const RequestParams& o);
  RequestParams& operator=(const RequestParams& o);
  RequestParams(RequestParams&&) noexcept = default;
  RequestParams& operator=(RequestParams&&) noexcept = default;

  // What is held from now on is charged to budget; a growth that would pass it throws
  // InFlightBudgetExceeded and leaves the entries as they were.
  void ChargeTo(RequestBudget* budget);

  // Room for textBytes more bytes of entries and entries more entries.
  void reserve(size_t textBytes, size_t entries) { Reserve(textBytes, entries); }
  // Appends one entry as it stands.
  void push_back(std::string_view entry);
  // Appends the non-empty entries of text by the delimited-text rule ("&" the delimiter, the double quote
  // the quote character; a NUL ends the text). An empty entry has no name and nothing reads it, so none
  // is kept.
  void AppendSplit(std::string_view text);
  // A form body: percent-decoded by the path rule, made valid UTF-8, then split as AppendSplit, in one text.
  void AppendFormBody(std::string_view body);

  size_t size() const { return spans_.size(); }
  bool empty() const { return spans_.empty(); }
  void clear();
  std::string_view operator[](size_t i) const {
    return std::string_view(text_.data() + spans_[i].offset, spans_[i].length);
  }
  // Bytes this list holds (its text and its index), as charged.
  uint64_t HeldBytes() const;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const RequestParams* p, size_t i) : p_(p), i_(i) {}
    std::string_view operator*() const { return (*p_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++i_;
      return t;
    }
    difference_type operator-(const const_iterator& o) const {
      return static_cast<difference_type>(i_) - static_cast<difference_type>(o.i_);
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }
    bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

   private:
    const RequestParams* p_ = nullptr;
    size_t i_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, spans_.size()}; }

  bool operator==(const RequestParams& o) const;

 private:
  struct Span {
    uint32_t offset, length;
  };
  // Makes room for extraText more bytes of text and extraSpans more entries, charged first.
  void Reserve(size_t extraText, size_t extraSpans);
  void Recharge();
  // Splits text_[from, end) in place and indexes its non-empty entries.
  void SplitFrom(size_t from);

  std::string text_;
  std::vector<Span> spans_;
  BudgetCharge charge_;
};
