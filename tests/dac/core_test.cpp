// The core of the data-access layer: number text, value conversions, date texts, parameters, connection
// strings and the provider registry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dac/Dac.h"
#include "dac/SqliteProvider.h"
#include "support/DbTestSupport.h"

namespace {

using qvtest::ErrorOf;

using dac::DacError;
using dac::Value;

// FormatFloat rounds to 15 significant digits and drops trailing zeros. It writes an E exponent
// once the rounded value has 16 or more digits before the point or is smaller than 0.00001, so
// 0.00001 stays plain while 0.000001 becomes 1E-6. Negative zero prints as 0, and the special
// values print as NAN, INF and -INF.
TEST(FormatFloat, ShortestGeneralFormWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.1 + 0.2 is a little above 0.3 in binary, but its difference lies past the fifteenth digit,
  // so the rounding removes it.
  const Case cases[] = {
      {12, "12"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {5.5, "5.5"},
      {100, "100"},
      {-3.25, "-3.25"},
      {0, "0"},
      {-0.0, "0"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1234567.891, "1234567.891"},
      {123456789012345, "123456789012345"},
      {9999999999999999.0, "1E16"},  // rounds to 15 digits, then 16 digits before the point
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {0.00001, "0.00001"},
      {0.000001, "1E-6"},
      {-1.25e-7, "-1.25E-7"},
      {-1234.5678, "-1234.5678"},
      {0.0001, "0.0001"},
      {0.00015, "0.00015"},
      {999999999999999.9, "1E15"},
      {0.1 + 0.7, "0.8"},                      // 0.7999999999999999: rounded to 15 digits
      {123456789012345.6, "123456789012346"},  // 16 digits
      {5e-324, "4.94065645841247E-324"},       // below the normal range
      {-2.2250738585072014e-308, "-2.2250738585072E-308"},
      {NAN, "NAN"},
      {INFINITY, "INF"},
      {-INFINITY, "-INF"},
  };
  // Streaming the value adds it to any failure message, since the text alone may not show which
  // case failed.
  for (const Case& c : cases) EXPECT_EQ(dac::FormatFloat(c.value), c.text) << "value " << c.value;
}

// Floats become integers by rounding halves away from zero, so 12.5 gives 13 and -2.5 gives -3.
// Text is read by its leading number, so " 2.5kg" is 2.5 and rounds to 3. Text without a number,
// and "nan", reads as 0 and false, but TRUE in any case is true. Date-times count days from
// 1899-12-30, so 45356.5 is noon on 2024-03-05, and -1.25 lies a day and a quarter before that
// start.
TEST(Value, ConversionsAsTheDeskReadsFields) {
  struct Case {
    const char* what;
    Value value;
    std::string asString;
    int64_t asInt;
    double asFloat;
    bool asBool;
  };
  // 9007199254740993 has no exact double, so AsFloat gives the nearest one, which is one less,
  // while AsInt64 keeps every digit.
  const std::vector<Case> cases = {
      {"null", Value::Null(), "", 0, 0, false},
      {"int", Value::Int(42), "42", 42, 42, true},
      {"int64", Value::Int(9007199254740993LL), "9007199254740993", 9007199254740993LL, 9007199254740992.0,
       true},
      {"float", Value::Float(12.5), "12.5", 13, 12.5, true},
      {"negative float", Value::Float(-2.5), "-2.5", -3, -2.5, true},
      {"float zero", Value::Float(0), "0", 0, 0, false},
      {"text number", Value::Text("12"), "12", 12, 12, true},
      {"text leading number", Value::Text("12abc"), "12abc", 12, 12, true},
      {"text decimal", Value::Text(" 2.5kg"), " 2.5kg", 3, 2.5, true},
      {"text exponent", Value::Text("1e3"), "1e3", 1000, 1000, true},
      {"text negative", Value::Text("-7"), "-7", -7, -7, true},
      {"text point first", Value::Text(".5"), ".5", 1, 0.5, true},
      {"text bill number", Value::Text("20240101123456789"), "20240101123456789", 20240101123456789LL,
       20240101123456789.0, true},
      {"text no number", Value::Text("abc"), "abc", 0, 0, false},
      {"text nan is no number", Value::Text("nan"), "nan", 0, 0, false},
      {"text empty", Value::Text(""), "", 0, 0, false},
      {"text true", Value::Text("TRUE"), "TRUE", 0, 0, true},
      {"text false", Value::Text("false"), "false", 0, 0, false},
      {"bool", Value::Bool(true), "True", 1, 1, true},
      {"bool false", Value::Bool(false), "False", 0, 0, false},
      {"date", Value::DateTime(45356), "2024-03-05", 45356, 45356, true},
      {"date and time", Value::DateTime(45356.5), "2024-03-05 12:00:00", 45357, 45356.5, true},
      {"time", Value::DateTime((14 * 3600 + 7 * 60 + 9) / 86400.0), "14:07:09", 1,
       (14 * 3600 + 7 * 60 + 9) / 86400.0, true},
      {"before 1899-12-30", Value::DateTime(-1.25), "1899-12-29 06:00:00", -1, -1.25, true},
      {"blob", Value::Blob(std::string("a\0b", 3)), std::string("a\0b", 3), 0, 0, false},
  };
  // SCOPED_TRACE adds the row's name to any failure in this pass, and EXPECT_DOUBLE_EQ allows a
  // few units in the last place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.AsString(), c.asString);
    EXPECT_EQ(c.value.AsInt64(), c.asInt);
    EXPECT_DOUBLE_EQ(c.value.AsFloat(), c.asFloat);
    EXPECT_EQ(c.value.AsBool(), c.asBool);
  }
  EXPECT_TRUE(Value().IsNull());
  EXPECT_EQ(Value::Text("x").kind(), Value::Kind::Text);
  EXPECT_EQ(Value::Blob("x").Bytes(), "x");
}

// AsIntegerStrict takes text with surrounding spaces, whole floats and booleans. It throws for a
// fraction, trailing letters or null, and the message quotes the AsString text, which is empty for
// null. The full INT64_MIN text is still read without overflow.
TEST(Value, AsIntegerStrictAcceptsOnlyWholeNumbers) {
  EXPECT_EQ(Value::Text(" 42 ").AsIntegerStrict(), 42);
  EXPECT_EQ(Value::Text("-9223372036854775808").AsIntegerStrict(), INT64_MIN);
  EXPECT_EQ(Value::Float(3).AsIntegerStrict(), 3);
  EXPECT_EQ(Value::Int(-5).AsIntegerStrict(), -5);
  EXPECT_EQ(Value::Bool(true).AsIntegerStrict(), 1);
  EXPECT_EQ(ErrorOf([] { Value::Text("4.2").AsIntegerStrict(); }), "'4.2' is not a valid integer value");
  EXPECT_EQ(ErrorOf([] { Value::Text("12abc").AsIntegerStrict(); }), "'12abc' is not a valid integer value");
  EXPECT_EQ(ErrorOf([] { Value::Float(3.5).AsIntegerStrict(); }), "'3.5' is not a valid integer value");
  EXPECT_EQ(ErrorOf([] { Value::Null().AsIntegerStrict(); }), "'' is not a valid integer value");
}

// ParseDateTimeText returns whether it succeeded and writes days since 1899-12-30 into its second
// argument. It accepts a date, a time, or both joined by a space or T, with optional seconds and a
// fraction, one-digit months and days, and surrounding spaces. 1900-01-01 is day 2 because
// 1899-12-31 lies between. Impossible dates or hours, a trailing T or letter, and the packed
// 20240305 form all fail.
TEST(DateTimeText, ParsesTheStoredForms) {
  const double t140709 = (14 * 3600 + 7 * 60 + 9) / 86400.0;
  struct Case {
    const char* text;
    bool ok;
    double days;
  };
  const Case cases[] = {
      {"2024-03-05", true, 45356},
      {"1899-12-30", true, 0},
      {"1900-01-01", true, 2},
      {"2024-03-05 14:07:09", true, 45356 + t140709},
      {"2024-03-05T14:07:09.500", true, 45356 + t140709 + 0.5 / 86400},
      {" 2024-3-5 14:07 ", true, 45356 + (14 * 60 + 7) / 1440.0},
      {"14:07:09", true, t140709},
      {"1899-12-29 06:00:00", true, -1.25},
      {"2024-02-30", false, 0},
      {"2024-13-01", false, 0},
      {"2024-03-05 25:00:00", false, 0},
      {"2024-03-05T", false, 0},
      {"2024-03-05x", false, 0},
      {"tomorrow", false, 0},
      {"", false, 0},
      {"20240305", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double days = -999;
    EXPECT_EQ(dac::detail::ParseDateTimeText(c.text, days), c.ok);
    if (c.ok) {
      // The value is compared only on success, and 1e-9 of a day is under a tenth of a
      // millisecond, which is fine enough to check the half-second fraction.
      EXPECT_NEAR(days, c.days, 1e-9);
    }
  }
}

// FieldTypeName returns each enumerator's own spelling.
TEST(FieldTypeName, NamesInEnumerationOrder) {
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftUnknown), "ftUnknown");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftInteger), "ftInteger");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftBCD), "ftBCD");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftWideString), "ftWideString");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftLargeint), "ftLargeint");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftFMTBcd), "ftFMTBcd");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftWideMemo), "ftWideMemo");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftTimeStampOffset), "ftTimeStampOffset");
  EXPECT_STREQ(dac::FieldTypeName(dac::FieldType::ftSingle), "ftSingle");
  // This pins ftSingle at 51, so adding or reordering enumerators before it makes this test fail.
  EXPECT_EQ(static_cast<int>(dac::FieldType::ftSingle), 51);
}

// Params matches names without case and drops a leading colon. Writing through operator[] to a
// name that already exists updates that entry in place, so Items keeps the first spelling and
// position. New entries default to Input, and Find returns null for an unknown name.
TEST(Params, NamesCompareWithoutCaseAndKeepOrder) {
  dac::Params p;
  EXPECT_TRUE(p.Empty());
  p["BarCode"].value = Value::Text("690");
  p["barcode"].value = Value::Text("691");  // the same parameter
  p[":Counts"].value = Value::Int(2);       // a leading ':' is not part of the name
  ASSERT_EQ(p.Items().size(), 2u);
  EXPECT_EQ(p.Items()[0].name, "BarCode");
  EXPECT_EQ(p.Items()[1].name, "Counts");
  ASSERT_NE(p.Find("BARCODE"), nullptr);
  EXPECT_EQ(p.Find("BARCODE")->value.AsString(), "691");
  EXPECT_EQ(p.Find("counts")->direction, dac::ParamDirection::Input);
  EXPECT_EQ(p.Find("Missing"), nullptr);
  p.Clear();
  EXPECT_TRUE(p.Empty());

  // ResultSet::FieldIndex also matches column names without case and gives -1 when none matches.
  dac::ResultSet rs;
  rs.fields.resize(2);
  rs.fields[0].name = "id";
  rs.fields[1].name = "BarCode";
  EXPECT_EQ(rs.FieldIndex("BARCODE"), 1);
  EXPECT_EQ(rs.FieldIndex("ID"), 0);
  EXPECT_EQ(rs.FieldIndex("Nope"), -1);
}

// ConnectionString splits its text on semicolons, skips empty items and cuts each item at its
// first '=', so later '=' signs stay in the value. Names are matched without case and with
// surrounding spaces trimmed, while a value keeps its trailing spaces. A value in double or single
// quotes may hold ';', and a doubled quote stands for one quote. A bare name with no '=' is
// present with an empty value. A repeated name gives its last value, and Text returns the input
// unchanged.
TEST(ConnectionString, ParsesNamesWithoutCaseAndPassesOverEmptyItems) {
  const std::string local =
      "Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=/path/DB/QvInOut.db;Login Prompt=False";
  struct Case {
    std::string text;
    std::string name;
    bool has;
    std::string value;  // Get(name, "<none>")
  };
  const std::vector<Case> cases = {
      {local, "Provider Name", true, "SQLite"},
      {local, "provider name", true, "SQLite"},
      {local, "DATABASE", true, "/path/DB/QvInOut.db"},
      {local, "Direct", true, "True"},
      {local, "use unicode", true, "True"},
      {local, "Login Prompt", true, "False"},
      {local, "Server", false, "<none>"},
      {local, "", false, "<none>"},
      {"Provider Name=MySQL;Server=h;Password=a=b=c;User ID=sa", "password", true, "a=b=c"},
      {"Provider Name=MySQL;Server=h;Password=a=b=c;User ID=sa", "User ID", true, "sa"},
      {"Password=\"x;y\"\"z\";Port=3306", "Password", true, "x;y\"z"},
      {"Password=\"x;y\"\"z\";Port=3306", "Port", true, "3306"},
      {"Password='it''s';Port=1", "Password", true, "it's"},
      {"Password=\"open;Port=1", "Password", true, "\"open"},  // no closing quote: taken as written
      {";;;Name=;  Spaced Name  =v ;;", "name", true, ""},
      {";;;Name=;  Spaced Name  =v ;;", "SPACED NAME", true, "v "},
      {"Flag;Database=d", "flag", true, ""},
      {"A=1;a=2", "A", true, "2"},
      {"", "Provider Name", false, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " / " + c.name);
    dac::ConnectionString cs(c.text);
    EXPECT_EQ(cs.Has(c.name), c.has);
    EXPECT_EQ(cs.Get(c.name, "<none>"), c.value);
    EXPECT_EQ(cs.Text(), c.text);
  }
  EXPECT_EQ(dac::ConnectionString(local).Provider(), "SQLite");
  EXPECT_EQ(dac::ConnectionString("Database=x").Provider(), "");
}

// A provider as other code registers one.
class FakeConnection : public dac::Connection {
 public:
  // The Server value is kept so that ProviderName shows which connection string built this object.
  // open_ only follows Open and Close, and the other overrides do nothing.
  explicit FakeConnection(std::string server) : server_(std::move(server)) {}
  void Open() override { open_ = true; }
  void Close() override { open_ = false; }
  bool Connected() const override { return open_; }
  dac::ExecResult Execute(const std::string&, dac::Params&) override { return {}; }
  dac::ExecResult ExecProc(const std::string&, dac::Params&) override { return {}; }
  void StartTransaction() override {}
  void Commit() override {}
  void Rollback() override {}
  bool InTransaction() const override { return false; }
  std::string ProviderName() const override { return "MySQL:" + server_; }

 private:
  std::string server_;
  bool open_ = false;
};

// CreateConnection chooses a factory by the Provider Name item, matched without case and with
// spaces trimmed, and returns an unopened connection. A name that has no factory, or a missing
// Provider Name item, throws.
TEST(CreateConnection, ChoosesTheProviderByNameWithoutCase) {
  for (const char* text : {"Provider Name=SQLite;Database=/nowhere.db", "provider name=sqlite;Database=x",
                           "PROVIDER NAME= SQLITE ;Database=x"}) {
    SCOPED_TRACE(text);
    auto c = dac::CreateConnection(text);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ProviderName(), "SQLite");
    EXPECT_FALSE(c->Connected());  // made, not opened
  }

  EXPECT_EQ(ErrorOf([] { dac::CreateConnection("Provider Name=Informix;Server=db1"); }),
            "Unknown provider 'Informix'");
  EXPECT_EQ(ErrorOf([] { dac::CreateConnection("Provider Name=Oracle;Server=x"); }),
            "Unknown provider 'Oracle'");
  EXPECT_EQ(ErrorOf([] { dac::CreateConnection("Database=x"); }), "Provider name is not defined");
  EXPECT_EQ(ErrorOf([] { dac::CreateConnection(""); }), "Provider name is not defined");

  // The factory receives the parsed connection string and reads Server from it, and a lowercase
  // mysql still finds it.
  dac::RegisterProvider("MySQL", [](const dac::ConnectionString& cs) {
    return std::make_unique<FakeConnection>(cs.Get("Server"));
  });
  auto c = dac::CreateConnection("Provider Name=mysql;Server=db1;Port=3306");
  EXPECT_EQ(c->ProviderName(), "MySQL:db1");
  // The SQLite provider still resolves to its own connection after MySQL is registered.
  EXPECT_EQ(dac::CreateConnection("Provider Name=SQLite;Database=x")->ProviderName(), "SQLite");
  // A name made only of spaces counts as empty and throws.
  EXPECT_EQ(ErrorOf([] { dac::RegisterProvider(" ", nullptr); }), "Provider name is empty");
}

}  // namespace
