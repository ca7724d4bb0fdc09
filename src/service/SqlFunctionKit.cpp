/*
 * Helpers for the SQL function routes: reading members and booleans from the request JSON,
 * building success and failure reply envelopes, and running one SQL text on a pooled connection.
 * RunSqlStep resolves the named connection and applies an optional preparer. It then runs writes
 * inside a transaction, or turns read results into rows through RowsReply. The apoststr format is
 * Base64 of a single zlib stream of UTF-16LE text: DecodePostStrZip unwraps it into UTF-8, and
 * AppendPostStrZip builds it through Base64Sink, so the deflated bytes are never held whole.
 * RunSqlStep returns its own failures as -1 replies, while the decoding helpers throw.
 */
#include "service/SqlFunctionKit.h"

#include <zlib.h>

#include <exception>
#include <stdexcept>
#include <vector>

#include "core/CommonRoutines.h"
#include "core/PercentEncoding.h"
#include "dac/Utf8.h"
#include "platform/Base64.h"
#include "platform/TextCodec.h"
#include "service/ApiReply.h"
#include "service/NamedConnection.h"
#include "service/PooledTransaction.h"
#include "service/SqlHandlers.h"
#include "service/UniConPool.h"
#include "service/UrlCoding.h"
#include "service/Vx_DataSetAndJSON.h"

namespace {

constexpr const char* kNoNamedConnection = "没有找到客户端指定的数据连接字符串名称";
constexpr const char* kSqlWas = "，要执行的sql为：";
constexpr const char* kRequestTextWas = "客户端提交的字符串为:";
constexpr const char* kSystemError = "  系统错误提示";

// --- UTF-16LE and zlib

std::string Utf16LeToUtf8(std::string_view bytes) {
  // Each unit is two bytes, so an odd count cannot be whole text.
  if (bytes.size() % 2 != 0) throw std::runtime_error("apoststr is not UTF-16LE text: odd byte count");
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](size_t k) {
    // Low byte first: the bytes 0x41 0x00 give the unit 0x0041.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                 (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
  };
  dac::AppendUtf8FromUtf16(out, bytes.size() / 2, unit);
  return out;
}

std::string InflateOneStream(std::string_view bytes) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("zlib inflate could not start");
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const size_t got = sizeof buf - zs.avail_out;
    // The cap is checked before appending, so no more than kMaxInflatedBytes is ever kept.
    if (out.size() + got > kMaxInflatedBytes)
      throw std::runtime_error("apoststr inflates to more than " + std::to_string(kMaxInflatedBytes >> 20) +
                               " MiB");
    out.append(buf, got);
    if (rc == Z_STREAM_END) break;
    // Z_OK with no input left and output room unused means the stream stopped short. Any other
    // code, such as a data or buffer error, is refused too.
    if (rc != Z_OK || (zs.avail_in == 0 && zs.avail_out != 0))
      throw std::runtime_error("apoststr is not one complete zlib stream");
  }
  // Bytes after the end of the stream are refused, so exactly one stream is accepted.
  if (zs.avail_in != 0) throw std::runtime_error("apoststr holds bytes after its zlib stream");
  return out;
}

// Base64 written into out as the deflated bytes come; a remainder of up to two bytes waits for the next.
class Base64Sink {
 public:
  explicit Base64Sink(std::string& out) : out_(out) {}
  // Bytes are encoded only in groups of three, so no padding appears mid-stream and the output
  // matches Base64 of all bytes at once. Trace: 5 bytes encode 3 and carry 2; a following 4 bytes
  // first complete the carry to 3, then the remaining 3 are encoded.
  void Write(const unsigned char* p, size_t n) {
    // While a carry is pending, it is filled from the front of the new bytes.
    while (carried_ > 0 && carried_ < 3 && n > 0) {
      carry_[carried_++] = static_cast<char>(*p++);
      --n;
    }
    if (carried_ == 3) {
      Base64EncodeAppend(out_, std::string_view(carry_, 3));
      carried_ = 0;
    }
    const size_t whole = n / 3 * 3;
    Base64EncodeAppend(out_, std::string_view(reinterpret_cast<const char*>(p), whole));
    for (size_t k = whole; k < n; ++k) carry_[carried_++] = static_cast<char>(p[k]);
  }
  // The 0 to 2 bytes left get their padding here, so this goes after the last Write.
  void Finish() { Base64EncodeAppend(out_, std::string_view(carry_, carried_)); }

 private:
  std::string& out_;
  char carry_[3] = {};
  size_t carried_ = 0;
};

// --- replies

std::string EncodedMessage(const std::string& text) {
  // Messages are percent-encoded with the parameter-name set before they enter an envelope.
  return PercentEncode(text, kPercentParamName);
}

}  // namespace

// "needfielddef" and "needfieldname" are read together: when either is missing, both keep their defaults.
RowsOptions ReadRowsOptions(const rapidjson::Value& object) {
  const rapidjson::Value* def = RequestMember(object, "needfielddef");
  const rapidjson::Value* name = RequestMember(object, "needfieldname");
  if (!def || !name) return {};
  return {RequestBoolean(*def), RequestBoolean(*name)};
}

// The reply of rows: msgJson is the "msg" value as JSON (a quoted text or an object).
std::string RowsReply(SqlRoute route, size_t code, std::string_view msgJson,
                      const std::vector<dac::ResultSet>& sets, const RowsOptions& options) {
  std::string reply = "{\"code\":" + std::to_string(code) + ",\"msg\":";
  reply.append(msgJson);
  reply += ",\"data\":";
  std::string rowsText;
  // For PostStrZip the rows are built apart and then compressed; otherwise they are written
  // straight into the reply.
  std::string& rows = route == SqlRoute::PostStrZip ? rowsText : reply;
  rows += '[';
  for (size_t k = 0; k < sets.size(); ++k) {
    if (k) rows += ',';
    AppendDataSetJsonArrayText(rows, sets[k], options.withMeta, options.asObjects);
  }
  rows += ']';
  if (route == SqlRoute::PostStrZip) {
    reply += '"';
    // The compressed rows become a quoted Base64 text as the value of "data".
    AppendPostStrZip(reply, rowsText);
    reply += '"';
  }
  reply += '}';
  return reply;
}

std::optional<std::string> MissingNamedConnection(const SqlFunctionRequest& request, std::string& cnstr) {
  cnstr = GetRequestParam(request.params, "cnstr");
  // A blank cnstr looks up "default", but cnstr keeps the text as sent.
  if (!NamedConnectionText(DefaultIfBlank(cnstr, "default")).empty()) return std::nullopt;
  std::string message = kNoNamedConnection;
  // The name as sent is JSON-escaped and appended after the fixed text.
  AppendJsonStringInside(message, cnstr);
  return SqlFailureReply(message);
}

std::string RunSqlStep(const SqlFunctionRequest& request, const std::string& sql,
                       const SqlTextPreparer& prepare) {
  std::string cnstr;
  if (auto missing = MissingNamedConnection(request, cnstr)) return *missing;
  std::string s = sql;
  // c is empty when the pool has no connection. That case throws inside the try, so the reply
  // names the SQL.
  PooledConnectionGuard c(ConnectionPool.get());
  // Held until the reply is made: the rows, and about the text they make.
  BudgetCharge rowsCharge(request.budget);
  const dac::Connection::RowGuard guard = BudgetRowGuard(rowsCharge);
  try {
    if (!c) throw dac::DacError(PoolExhaustedText());
    UseNamedConnection(*c, cnstr);
    c->Connect();
    // The preparer may rewrite the text. s keeps the rewritten text, so failure replies show what
    // was actually run.
    if (prepare) s = prepare(*c->Native(), s);
    dac::Params none;
    // SqlIsWrite judges the prepared text, not the text as sent.
    if (SqlIsWrite(s)) {
      // A failed write is rolled back; when that fails too the connection is closed, so that no
      // transaction is left on the pooled connection. The statements after the first word are any kind:
      // their rows are guarded too.
      PooledTransaction tx(*c, PooledTransaction::FailedRollback::CloseConnection);
      const dac::ExecResult result = c->Execute(s, none, &guard);
      // Commit runs only after Execute succeeds. An exception skips it and leaves the rollback to
      // tx.
      tx.Commit();
      // A write's code is its affected row count.
      return "{\"code\":" + std::to_string(result.rowsAffected) + ",\"msg\":\"ok\"}";
    }
    const dac::ExecResult result = c->Execute(s, none, &guard);
    // A read that returns no result sets is an error, not an empty reply.
    if (result.resultSets.empty()) throw dac::DacError(dac::kNoRowsMessage);
    // The code is the record count of the last result set read.
    return RowsReply(request.route, result.resultSets.back().rows.size(), "\"ok\"", result.resultSets,
                     ReadRowsOptions(request.object));
  } catch (const dac::RowRefused&) {
    // Caught ahead of the general handler, so a refused result gets the too-large text.
    return SqlEncodedFailureReply(kResultTooLargeText + std::string(kSqlWas) + s);
  } catch (const std::exception& e) {
    return SqlEncodedFailureReply(e.what() + std::string(kSqlWas) + s);
  }
}

std::string SqlFailureReply(std::string_view message) {
  // The message is used as given, unlike SqlEncodedFailureReply, which percent-encodes first.
  return ReplyEnvelopeText(-1, message);
}

std::string SqlEncodedFailureReply(const std::string& text) {
  return ReplyEnvelopeText(-1, EncodedMessage(text));
}

std::string SqlRequestFailureReply(const std::string& requestText, const std::string& failure) {
  // The request text and the failure are joined with fixed labels, then percent-encoded as one
  // message.
  return SqlEncodedFailureReply(kRequestTextWas + requestText + kSystemError + failure);
}

std::string SqlOkReply() {
  // Success without rows uses code 0.
  return ReplyEnvelopeText(0, "ok");
}

const rapidjson::Value* RequestMember(const rapidjson::Value& object, const char* name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(name);  // the first member of the name
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> RequestMemberText(const rapidjson::Value& object, const char* name) {
  const rapidjson::Value* v = RequestMember(object, name);
  if (!v) return std::nullopt;
  // The member's text form, whatever its JSON type, comes from JsonElementText.
  return JsonElementText(*v);
}

bool RequestBoolean(const rapidjson::Value& value) {
  if (value.IsBool()) return value.GetBool();
  // Non-boolean values are read through their text.
  const std::string text = JsonElementText(value);
  // "true" and "false" match in any ASCII case, e.g. "TRUE".
  const std::string lower = qvurl::AsciiLower(text);
  if (lower == "true") return true;
  if (lower == "false") return false;
  // A decimal number: [+-]digits[.digits][(e|E)[+-]digits], true unless its digits are all zero.
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false, nonZero = false;
  const auto mantissa = [&] {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      digits = true;
      nonZero = nonZero || text[i] != '0';
      ++i;
    }
  };
  mantissa();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa();
  }
  // Examples: "0.00", "-0" and "0e5" give false, since only mantissa digits count, while "12",
  // ".5" and "1e5" give true. "", ".", "1e" and "1 " throw.
  bool valid = digits;
  if (valid && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    valid = i > start;
  }
  if (!valid || i != text.size()) throw std::runtime_error("'" + text + "' is not a valid boolean value");
  return nonZero;
}

std::string DecodePostStrZip(std::string_view apoststr) {
  const auto bytes = Base64Decode(apoststr);
  if (!bytes) throw std::runtime_error("apoststr is not Base64");
  // Base64, then zlib, then UTF-16LE to UTF-8: the inverse of AppendPostStrZip.
  return Utf16LeToUtf8(InflateOneStream(*bytes));
}

void AppendPostStrZip(std::string& out, std::string_view utf8Text) {
  z_stream zs{};
  if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib deflate could not start");
  struct End {
    z_stream* zs;
    ~End() { deflateEnd(zs); }
  } end{&zs};
  // A guess that the output runs to about half the text's size; the string still grows when
  // needed.
  out.reserve(out.size() + utf8Text.size() / 2);
  Base64Sink sink(out);
  constexpr size_t kChunkUnits = 32768;
  std::vector<unsigned char> in;
  // Room for one chunk plus one more code point, which can add a surrogate pair's four bytes.
  in.reserve(2 * kChunkUnits + 4);
  unsigned char buf[65536];
  size_t i = 0;
  for (;;) {
    in.clear();
    // Whole code points are converted until at least 65,536 UTF-16LE bytes are collected, so a
    // surrogate pair never splits across chunks.
    while (i < utf8Text.size() && in.size() < 2 * kChunkUnits) {
      dac::EmitUtf16(NextUtf8CodePoint(utf8Text, i), [&](char16_t u) {
        in.push_back(static_cast<unsigned char>(u & 0xFF));
        in.push_back(static_cast<unsigned char>(u >> 8));
      });
    }
    const bool last = i >= utf8Text.size();
    zs.next_in = in.data();
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      // Only the last chunk asks for Z_FINISH. Empty text still gets a complete empty stream from
      // that one call.
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("zlib deflate failed");
      sink.Write(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    if (last) break;
  }
  // Writes the last one or two bytes, with padding.
  sink.Finish();
}
