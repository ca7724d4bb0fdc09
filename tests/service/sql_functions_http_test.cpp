// "/sqljson", "/poststr" and "/poststrzip" over loopback HTTP on SQLite named connections: the exact replies
// of "sqlfromstr", the two "needfield" members, booleans, a failing write rolled back, the request-level
// messages in their plain and URL-encoded forms, the procedure-name check, the compressed route both ways
// and its undecodable payloads, and the gate.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QString>
#include <filesystem>
#include <string>

#include "DbTestSupport.h"
#include "SqlTestSupport.h"
#include "core/PercentEncoding.h"
#include "dac/Dac.h"
#include "dac/ProcedureName.h"
#include "platform/Base64.h"
#include "service/ApiReply.h"
#include "service/SqlFunctionKit.h"
#include "service/SqlFunctions.h"
#include "service/SqlHandlers.h"
#include "service/UrlCoding.h"

namespace {

using qvtest::Fields;
using qvtest::HttpRequest;

// The Base64 of a zlib stream of the text in UTF-16LE, as a client makes it.
std::string ZipText(const std::string& utf8, int level = Z_DEFAULT_COMPRESSION) {
  // The QString's UTF-16 code units are taken as raw bytes, two per unit, so a text of s.size()
  // units gives s.size() * 2 bytes; an emoji counts as two units.
  const QString s = QString::fromUtf8(utf8);
  const std::string raw(reinterpret_cast<const char*>(s.utf16()), static_cast<size_t>(s.size()) * 2);
  // compressBound is the largest size compress2 can produce for this input, so one call fits;
  // compress2 then sets n to the real length and the resize trims the rest.
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                      raw.size(), level),
            Z_OK);
  z.resize(n);
  return Base64Encode(z);
}

// The text of a Base64 zlib stream of UTF-16LE, as a client reads it.
std::string UnzipText(const std::string& b64) {
  const auto z = Base64Decode(b64);
  // The markers in angle brackets make a failed decode show up in the EXPECT_EQ output instead of
  // stopping the test.
  if (!z) return "<not Base64>";
  // uncompress needs room for the whole output up front; deflate expands by a factor of about 1032
  // at most, so 1100 times the input plus 1024 bytes holds any valid stream.
  std::string raw(z->size() * 1100 + 1024, '\0');
  uLongf n = raw.size();
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &n, reinterpret_cast<const Bytef*>(z->data()),
                 z->size()) != Z_OK)
    return "<not zlib>";
  // n is the inflated byte count, so n / 2 code units are read back.
  return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.data()), static_cast<qsizetype>(n / 2))
      .toStdString();
}

std::string Plain(const std::string& msg) {
  return "{\"code\":-1,\"msg\":\"" + msg + "\"}";
}
// Encoded percent-encodes the message the way a parameter name would be, as in the replies that
// echo client text or SQL; Plain leaves the message as it is.
std::string Encoded(const std::string& msg) {
  return "{\"code\":-1,\"msg\":\"" + PercentEncode(msg, kPercentParamName) + "\"}";
}

// The reply when neither needfield member is sent: meta first, then rows as arrays.
const std::string kRows2 =
    "[[{\"meta\":[[\"id\",\"ftInteger\",0],[\"name\",\"ftWideString\",20]],\"data\":[[1,\"a\"],[2,\"b\"]]}]]";

class SqlFunctionsHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    NeedSignature = false;  // the functions, not the gate, are under test here
    std::filesystem::create_directories(server.folder() + "DB");
    const std::string db = server.folder() + "DB/t.db";
    qvtest::WriteFile(db, "");
    local = dac::CreateConnection("Provider Name=SQLite;Database=" + db);
    local->Open();
    qvtest::ExecSql(local.get(),
                    "create table open_api(app_id text, app_key text);"
                    "create table t(id integer primary key, name varchar(20));"
                    "insert into t values(1,'a'),(2,'b'),(3,'c');");
    // The service's named connection gives the path relative to the server folder while local
    // opens the same file by its full path, so Rows reads what the service wrote.
    NamedConnections.Set("default", "Provider Name=SQLite;Database=DB/t.db");
    server.Start();
  }

  // The route with the request text in its parameter ("json" or "apoststr"), as a GET query.
  qvtest::HttpReply Call(const std::string& route, const std::string& text, const Fields& more = {}) {
    // /sqljson reads its request from "json" and the other routes from "apoststr"; any extra
    // fields follow it.
    Fields f = {{route == "/sqljson" ? "json" : "apoststr", text}};
    f.insert(f.end(), more.begin(), more.end());
    return HttpRequest(server.port(), "GET", qvtest::SignedTarget("/QVAPI" + route, f, "", ""));
  }
  // "/poststrzip" with the payload as a form body (decoded twice: when split, and when read).
  qvtest::HttpReply Zip(const std::string& payload) {
    // Encoding twice matches the two decodings, so a '+' or '%' in the Base64 payload arrives
    // intact.
    return HttpRequest(server.port(), "POST", "/QVAPI/poststrzip",
                       "apoststr=" + qvtest::PercentEncode(qvtest::PercentEncode(payload)),
                       {"Content-Type: application/x-www-form-urlencoded"});
  }
  std::vector<std::string> Rows(const std::string& sql) { return qvtest::QueryRows(local.get(), sql); }

  qvtest::SqlRouteScope scope{2};
  qvtest::TestServer server;
  std::unique_ptr<dac::Connection> local;
};

// Each case checks status 200, the HTML content type and the exact body; the cases run in order on
// one table, so later ones see earlier writes.
TEST_F(SqlFunctionsHttp, SqlFromStrRepliesByteExact) {
  const std::string two = "select id, name from t where id<3";
  struct Case {
    std::string route, request, body;
  };
  // The function name matches without regard to case; "1" and "1" give meta with rows as objects,
  // while 0 with "FALSE" turns meta off and keeps arrays, and "0.0" with true turns meta off and
  // picks objects; an unknown function gets an empty body.
  const Case cases[] = {
      {"/sqljson", R"j({"function":"SqlFromStr","sql":")j" + two + "\"}",
       "{\"code\":2,\"msg\":\"ok\",\"data\":" + kRows2 + "}"},
      {"/poststr",
       R"j({"function":"sqlfromstr","sql":")j" + two + R"j(","needfielddef":"1","needfieldname":"1"})j",
       "{\"code\":2,\"msg\":\"ok\",\"data\":[[{\"meta\":[[\"id\",\"ftInteger\",0],[\"name\",\"ftWideString\","
       "20]],"
       "\"data\":[{\"id\":1,\"name\":\"a\"},{\"id\":2,\"name\":\"b\"}]}]]}"},
      // Without its partner "needfielddef" is ignored: both keep their defaults.
      {"/sqljson", R"j({"function":"sqlfromstr","sql":")j" + two + R"j(","needfielddef":"0"})j",
       "{\"code\":2,\"msg\":\"ok\",\"data\":" + kRows2 + "}"},
      {"/sqljson",
       R"j({"function":"sqlfromstr","sql":"select id from t where id=1","needfielddef":0,"needfieldname":"FALSE"})j",
       "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[[1]]}]]}"},
      {"/sqljson",
       R"j({"function":"sqlfromstr","sql":"select id from t where id=1","needfielddef":"0.0","needfieldname":true})j",
       "{\"code\":1,\"msg\":\"ok\",\"data\":[[{\"data\":[{\"id\":1}]}]]}"},
      // Every result set in order; the code is the record count of the last one.
      {"/poststr",
       R"j({"function":"sqlfromstr","sql":"select id from t where id=1; select name from t where id>1","needfielddef":"0","needfieldname":"0"})j",
       "{\"code\":2,\"msg\":\"ok\",\"data\":[[{\"data\":[[1]]}],[{\"data\":[[\"b\"],[\"c\"]]}]]}"},
      {"/sqljson", R"j({"function":"sqlfromstr","sql":" Update t set name='z' where id>=2"})j",
       "{\"code\":2,\"msg\":\"ok\"}"},
      // The first member of a name counts.
      {"/sqljson", R"j({"function":"sqlfromstr","sql":"delete from t where id=3","sql":"delete from t"})j",
       "{\"code\":1,\"msg\":\"ok\"}"},
      {"/sqljson", R"j({"function":"select","sql":"delete from t"})j", ""},
  };
  for (const auto& c : cases) {
    auto r = Call(c.route, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(r.body, c.body) << c.request;
  }
  // Trace: the update renames rows 2 and 3 to z (code 2), the first "sql" deletes row 3 (code 1),
  // and the unknown function runs nothing, which leaves 1a and 2z.
  EXPECT_EQ(Rows("select id || name from t"), (std::vector<std::string>{"1a", "2z"}));
}

TEST_F(SqlFunctionsHttp, AStatementPastItsTimeLimitFailsWithTheLimit) {
  const std::string endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  // The recursive query never ends on its own, so only the one-second limit stops it, and the
  // message carries that limit and the SQL.
  ConnectionPool->SetStatementTimeout(std::chrono::seconds(1));
  EXPECT_EQ(Call("/sqljson", R"j({"function":"sqlfromstr","sql":")j" + endless + "\"}").body,
            Encoded("语句执行超过 1 秒，已中止，要执行的sql为：" + endless));
}

TEST_F(SqlFunctionsHttp, RequestMessagesInTheirForms) {
  struct Case {
    std::string route, request, body;
  };
  // Empty text gets a plain message whose wording differs by route (JSON against json); a parse
  // failure is percent-encoded and quotes the client's text with the parser's message and offset;
  // missing or empty members give plain messages.
  const Case cases[] = {
      {"/sqljson", "", Plain("客户端上传的JSON值为空")},
      {"/poststr", "", Plain("客户端上传的json值为空")},
      {"/sqljson", "[1,2]", Encoded("客户端提交的字符串为:[1,2]  系统错误提示JSON value is not an object")},
      {"/poststr", "{\"function\":",
       Encoded("客户端提交的字符串为:{\"function\":  系统错误提示Invalid value. (offset 12)")},
      {"/sqljson", R"j({"sql":"select 1"})j", Plain("客户端上传的JSON格式有错误，没有指定function值")},
      {"/sqljson", R"j({"function":"sqlfromstr"})j", Plain("客户端上传的JSON格式有错误，没有指定sql值")},
      {"/sqljson", R"j({"function":"sqlfromstr","sql":""})j", Plain("sql不能为空")},
      {"/sqljson", R"j({"function":"storedproc"})j",
       Plain("客户端上传的JSON格式有错误，没有指定storedprocname值")},
      {"/sqljson", R"j({"function":"storedproc","storedprocname":""})j",
       Plain("客户端上传的JSON格式有错误，storedprocname值要为一个合法的存储过程名称且不能为空")},
      {"/sqljson", R"j({"function":"storedproc","storedprocname":"p","parameter":[1]})j",
       Plain("客户端上传的JSON格式有错误，parameter值格式可能有误")},
  };
  for (const auto& c : cases) {
    auto r = Call(c.route, c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body) << c.request;
  }
  // A "cnstr" with no entry: the plain message ending in the name, whose quote, backslash and controls
  // are escaped and whose other characters stay.
  const std::string sql = R"j({"function":"sqlfromstr","sql":"select 1"})j";
  EXPECT_EQ(Call("/sqljson", sql, {{"cnstr", "仓库\"x\\\t\x01"}}).body,
            Plain("没有找到客户端指定的数据连接字符串名称仓库\\\"x\\\\\\t\\u0001"));
  // "yes" is no boolean: the run-SQL step fails with the SQL text.
  const std::string yes =
      R"j({"function":"sqlfromstr","sql":"select id from t","needfielddef":"yes","needfieldname":"0"})j";
  // Both members are present, so the boolean is read, and it fails in the SQL-run step, which
  // gives the encoded form with the SQL appended.
  EXPECT_EQ(Call("/poststr", yes).body,
            Encoded("'yes' is not a valid boolean value，要执行的sql为：select id from t"));
}

// Nesting as deep as a client likes is invalid JSON on every route, never an overflow of a request
// thread's stack.
TEST_F(SqlFunctionsHttp, DeepNestingIsInvalidJsonOnEveryRoute) {
  // A million opening brackets and nothing else; the expected offset equals the text length, so
  // the parser must read to the end and report an invalid value.
  const std::string deep(1000000, '[');
  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  // The two plain routes take the text as a form body and the zipped route as its compressed
  // payload; all three must give the same reply.
  const qvtest::HttpReply replies[] = {
      HttpRequest(server.port(), "POST", "/QVAPI/sqljson", "json=" + deep, form),
      HttpRequest(server.port(), "POST", "/QVAPI/poststr", "apoststr=" + deep, form),
      Zip(ZipText(deep)),
  };
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body,
              Encoded("客户端提交的字符串为:" + deep + "  系统错误提示Invalid value. (offset 1000000)"));
  }
}

TEST_F(SqlFunctionsHttp, AFailingWriteIsRolledBackAndAnswersEncoded) {
  const std::string sql = "insert into t values(10,'x'); insert into nosuch values(1)";
  auto r = Call("/sqljson", R"j({"function":"sqlfromstr","sql":")j" + sql + "\"}");
  EXPECT_EQ(r.body, Encoded("no such table: nosuch，要执行的sql为：" + sql));
  // Row 10 from the first statement is absent, so the failure of the second undid it.
  EXPECT_TRUE(Rows("select id from t where id=10").empty());
  // The pooled connection is left without a transaction: the next write commits.
  r = Call("/sqljson", R"j({"function":"sqlfromstr","sql":"insert into t values(11,'y')"})j");
  // Code 1 counts the one inserted row, and the read below shows that it stayed.
  EXPECT_EQ(r.body, "{\"code\":1,\"msg\":\"ok\"}");
  EXPECT_EQ(Rows("select name from t where id=11"), std::vector<std::string>{"y"});
  // A query that yields no result set fails the query kind.
  r = Call("/sqljson", R"j({"function":"sqlfromstr","sql":"create table x(a int)"})j");
  EXPECT_EQ(r.body, Encoded(std::string(dac::kNoRowsMessage) + "，要执行的sql为：create table x(a int)"));
}

TEST_F(SqlFunctionsHttp, StoredProcedureNamesAreCheckedBeforeAnySql) {
  for (const char* name : {"p; drop table t", "a.b.c.d", "p()", "[a]]", "\"a\"\"b\"", "a..b", "p--"}) {
    // JsonEscapeAscii keeps the request valid JSON for names holding quotes or backslashes, and
    // the expected reply echoes the raw name and the whole request.
    const std::string request =
        std::string(R"j({"function":"storedproc","storedprocname":")j") + JsonEscapeAscii(name) + "\"}";
    auto r = Call("/sqljson", request);
    EXPECT_EQ(r.body, Encoded("'" + std::string(name) + "' is not a valid procedure name，您提交的信息为：" +
                              request))
        << name;
  }
  // The table still holds its three rows after "p; drop table t", so no name reached the server.
  EXPECT_EQ(Rows("select count(*) from t"), std::vector<std::string>{"3"});
  // SQLite has no procedures: a valid name gets the provider's failure.
  auto r = Call("/sqljson", R"j({"function":"storedproc","storedprocname":"p"})j");
  // The body is percent-encoded, so it is decoded before the provider's text is searched for.
  EXPECT_NE(qvurl::DecodeValue(r.body).find("stored procedures are not supported by SQLite"),
            std::string::npos)
      << r.body;
}

TEST_F(SqlFunctionsHttp, ExhaustedPoolFailsTheRunSqlStep) {
  // With both connections locked, the request finds none free and the delete never runs.
  TUniConnection* a = ConnectionPool->LockConnection();
  TUniConnection* b = ConnectionPool->LockConnection();
  auto r = Call("/sqljson", R"j({"function":"sqlfromstr","sql":"delete from t"})j");
  // They are unlocked before the checks so the pool is whole again whatever the reply holds.
  ConnectionPool->UnlockConnection(a);
  ConnectionPool->UnlockConnection(b);
  EXPECT_EQ(r.body, Encoded(PoolExhaustedText() + "，要执行的sql为：delete from t"));
  EXPECT_EQ(Rows("select count(*) from t"), std::vector<std::string>{"3"});
}

TEST_F(SqlFunctionsHttp, PostStrZipCarriesTheSameDataAsPostStr) {
  // The new row holds CJK text, quotes and an emoji, which is a surrogate pair in UTF-16, so the
  // compressed path has to carry more than ASCII.
  qvtest::ExecSql(local.get(), "insert into t values(4,'中文 \"q\" 😀')");
  const std::string request =
      R"j({"function":"sqlfromstr","sql":"select id, name from t where id in (1,4)"})j";
  auto plain = Call("/poststr", request);
  auto zipped = Zip(ZipText(request));
  ASSERT_EQ(zipped.status, 200) << zipped.body;
  const std::string head = "{\"code\":2,\"msg\":\"ok\",\"data\":";
  ASSERT_EQ(plain.body.rfind(head, 0), 0u) << plain.body;
  // On the zipped route, data is one JSON string of Base64, hence the extra quote after head.
  ASSERT_EQ(zipped.body.rfind(head + "\"", 0), 0u) << zipped.body;
  const std::string data = plain.body.substr(head.size(), plain.body.size() - head.size() - 1);
  // The Base64 starts one character after head and stops before the closing "}, three characters
  // fewer than the rest of the body.
  const std::string b64 = zipped.body.substr(head.size() + 1, zipped.body.size() - head.size() - 3);
  EXPECT_EQ(zipped.body.substr(zipped.body.size() - 2), "\"}");
  // Inflated and read as UTF-16, it must equal the plain route's data exactly.
  EXPECT_EQ(UnzipText(b64), data);
  // Replies without rows and the messages are those of the other routes.
  EXPECT_EQ(Zip(ZipText(R"j({"function":"sqlfromstr","sql":"delete from t where id=4"})j")).body,
            "{\"code\":1,\"msg\":\"ok\"}");
  // Zipped empty text is an empty request and gets the same plain message as /poststr.
  EXPECT_EQ(Zip(ZipText("")).body, Plain("客户端上传的json值为空"));
  EXPECT_EQ(Zip(ZipText("[]")).body,
            Encoded("客户端提交的字符串为:[]  系统错误提示JSON value is not an object"));
}

TEST_F(SqlFunctionsHttp, UndecodablePostStrZipGetsTheLayersErrorReply) {
  // One byte inflates to an odd byte count, which cannot be UTF-16.
  std::string odd = "x";
  uLongf n = compressBound(1);
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(odd.data()), 1, 6);
  z.resize(n);
  // full is a complete stream of "{}", used below cut short by two bytes and with one byte added.
  const std::string full = Base64Decode(ZipText("{}")).value();
  // Past the limit: a 65 MiB run of one byte deflates to some 64 KiB.
  const std::string big(kMaxInflatedBytes + (1u << 20), 'a');
  uLongf bn = compressBound(big.size());
  std::string bz(bn, '\0');
  compress2(reinterpret_cast<Bytef*>(bz.data()), &bn, reinterpret_cast<const Bytef*>(big.data()), big.size(),
            9);
  bz.resize(bn);
  struct Case {
    std::string payload, text;
  };
  // An empty payload decodes to no bytes and so to no stream; Base64 of plain text decodes but is
  // no zlib.
  const Case cases[] = {
      {"", "apoststr is not one complete zlib stream"},
      {"not base64!", "apoststr is not Base64"},
      {Base64Encode("plain bytes"), "apoststr is not one complete zlib stream"},
      {Base64Encode(full.substr(0, full.size() - 2)), "apoststr is not one complete zlib stream"},
      {Base64Encode(full + "x"), "apoststr holds bytes after its zlib stream"},
      {Base64Encode(z), "apoststr is not UTF-16LE text: odd byte count"},
      {Base64Encode(bz), "apoststr inflates to more than 64 MiB"},
  };
  for (const auto& c : cases) {
    auto r = Zip(c.payload);
    // Undecodable payloads fail below the functions with status 500, not with a code -1 reply at
    // 200.
    EXPECT_EQ(r.status, 500) << c.text;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
  }
  // The service still answers.
  EXPECT_EQ(Zip(ZipText(R"j({"function":"sqlfromstr","sql":"delete from t where id=3"})j")).body,
            "{\"code\":1,\"msg\":\"ok\"}");
}

TEST_F(SqlFunctionsHttp, TheGateComesFirst) {
  // With signatures on, each route must refuse before reading its payload: the apoststr value %25
  // decodes to a lone %, which is no Base64, so a route that read it first would not give this
  // reply.
  NeedSignature = true;
  for (const char* route : {"/QVAPI/sqljson", "/QVAPI/poststr", "/QVAPI/poststrzip"}) {
    auto r = HttpRequest(server.port(), "GET", std::string(route) + "?apoststr=%25&json=x");
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_EQ(r.body, Plain("请指定appid")) << route;
  }
}

// --- units

TEST(SqlFunctionUnits, BooleansOfARequest) {
  struct Case {
    const char* json;
    int value;  // -1: fails
  };
  // Any non-zero number is true and zero in any spelling is false, and true/false are matched
  // without regard to case; a leading space, hex, a bare exponent, null, an object or an empty
  // string fail, while "1." and ".5" pass.
  const Case cases[] = {{"true", 1},     {"false", 0},  {"\"TRUE\"", 1}, {"\"fAlse\"", 0}, {"1", 1},
                        {"0", 0},        {"\"2\"", 1},  {"\"-0.0\"", 0}, {"1e-9", 1},      {"0e5", 0},
                        {"\"yes\"", -1}, {"null", -1},  {"{}", -1},      {"\"\"", -1},     {"\" 1\"", -1},
                        {"\"1.\"", 1},   {"\".5\"", 1}, {"\"1e\"", -1},  {"\"0x10\"", -1}};
  for (const auto& c : cases) {
    rapidjson::Document d;
    // Numbers are kept as their text, so "1e-9" and "0e5" are judged by the same rules as the
    // quoted strings.
    d.Parse<rapidjson::kParseNumbersAsStringsFlag>(c.json);
    if (c.value < 0) {
      try {
        RequestBoolean(d);
        ADD_FAILURE() << c.json;
      } catch (const std::exception& e) {
        // The expected message is built from the same JsonElementText, so only the wording around
        // the element is checked.
        EXPECT_EQ(std::string(e.what()), "'" + JsonElementText(d) + "' is not a valid boolean value");
      }
    } else {
      EXPECT_EQ(RequestBoolean(d), c.value == 1) << c.json;
    }
  }
}

TEST(SqlFunctionUnits, ProcedureNamesSplitIntoTheirParts) {
  struct Case {
    const char* name;
    const char* parts;  // joined by "|", a quoted part in <>
  };
  // Quoting with "", [] or backticks marks a part as quoted and lets it hold dots, spaces, ; or
  // quotes; unquoted parts take letters, digits, _, $, # and CJK.
  const Case cases[] = {
      {"p", "p"},         {"dbo.p_1$#", "dbo|p_1$#"}, {"db.\"my schema\".[p;x]", "db|<my schema>|<p;x>"},
      {"`a.b`", "<a.b>"}, {"存储过程", "存储过程"},   {"[a\"b]", "<a\"b>"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& part : dac::SplitProcedureName(c.name))
      joined += (joined.empty() ? "" : "|") + (part.quoted ? "<" + part.name + ">" : part.name);
    EXPECT_EQ(joined, c.parts) << c.name;
  }
  // Only the quoted part gets the given quotes, with its inner " doubled: a"b becomes "a""b".
  EXPECT_EQ(dac::QuotedProcedureName(dac::SplitProcedureName("db.[a\"b].p"), '"', '"'), "db.\"a\"\"b\".p");
  // Empty names or parts, four parts, a space or apostrophe in an unquoted part, an empty or
  // unclosed quote and invalid UTF-8 all throw DacError.
  for (const char* bad : {"", ".p", "p.", "a.b.c.d", "p q", "p'", "\"\"", "[a", "p\xff", "\"a"})
    EXPECT_THROW(dac::SplitProcedureName(bad), dac::DacError) << bad;
}

TEST(SqlFunctionUnits, ZipRoundTripsInChunks) {
  // Several deflate chunks, surrogate pairs across chunk ends, and every Base64 remainder.
  std::string text;
  // Every seventh unit is an emoji, otherwise every fifth is a CJK character, and the rest are
  // letters; 40000 of them span several deflate chunks.
  for (int i = 0; i < 40000; ++i) text += i % 7 == 0 ? "😀" : i % 5 == 0 ? "中" : std::string(1, 'a' + i % 26);
  for (const std::string& s :
       {std::string(), std::string("a"), std::string("ab"), std::string("abc"), text}) {
    // The leading x checks that AppendPostStrZip appends and keeps what out already held.
    std::string out = "x";
    AppendPostStrZip(out, s);
    EXPECT_EQ(out[0], 'x');
    // Each string is read back three ways: by the client-side decoder, by DecodePostStrZip, and
    // from a level-9 stream made as a client would make it.
    EXPECT_EQ(UnzipText(out.substr(1)), s) << s.size();
    EXPECT_EQ(DecodePostStrZip(out.substr(1)), s) << s.size();
    EXPECT_EQ(DecodePostStrZip(ZipText(s, 9)), s) << s.size();
  }
}

}  // namespace
