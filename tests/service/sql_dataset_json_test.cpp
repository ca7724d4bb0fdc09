// Dataset to JSON over hand-made result sets: each type's value and meta, both row forms, duplicate names,
// empty sets, values whose kind does not fit the column, NaN, controls and invalid UTF-8.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "service/Vx_DataSetAndJSON.h"

namespace {

using dac::FieldType;
using dac::Value;

// Builds a column definition; scale copies size only for the two BCD kinds and is 0 otherwise, so
// Field("price", ftBCD, 2, 10) gets size 2, precision 10 and scale 2, and its meta entry later
// reads [..., 2, 10].
dac::FieldDef Field(const std::string& name, FieldType type, int size = 0, int precision = 0) {
  dac::FieldDef f;
  f.name = name;
  f.type = type;
  f.size = size;
  f.precision = precision;
  f.scale = type == FieldType::ftBCD || type == FieldType::ftFMTBcd ? size : 0;
  return f;
}

TEST(DataSetJson, ValueOfEachType) {
  struct Case {
    FieldType type;
    Value value;
    const char* json;
  };
  // Each case writes one value alone and must match byte for byte: non-finite floats and a NaN
  // decimal text become null, BCD drops trailing zeros and stays quoted while FMTBcd is a bare
  // number, blobs become Base64 text, a GUID is upper-cased in braces, and in these cases each
  // invalid UTF-8 byte becomes its own U+FFFD.
  const Case cases[] = {
      {FieldType::ftInteger, Value::Int(4294967296LL), "4294967296"},  // SQLite INTEGER holds 64 bits
      {FieldType::ftLongWord, Value::Int(3000000000LL), "3000000000"},
      {FieldType::ftLargeint, Value::Int(-9223372036854775807LL), "-9223372036854775807"},
      {FieldType::ftSmallint, Value::Int(-7), "-7"},
      {FieldType::ftAutoInc, Value::Int(12), "12"},
      {FieldType::ftBoolean, Value::Bool(true), "true"},
      {FieldType::ftBoolean, Value::Bool(false), "false"},
      {FieldType::ftFloat, Value::Float(0.1), "0.1"},
      {FieldType::ftFloat, Value::Float(1e15), "1E15"},
      {FieldType::ftFloat, Value::Float(0.000001), "1E-6"},
      {FieldType::ftFloat, Value::Float(std::nan("")), "null"},
      {FieldType::ftCurrency, Value::Float(std::numeric_limits<double>::infinity()), "null"},
      {FieldType::ftBCD, Value::Text("12.50"), "\"12.5\""},
      {FieldType::ftBCD, Value::Text("-3.00"), "\"-3\""},
      {FieldType::ftBCD, Value::Float(12.5), "\"12.5\""},
      {FieldType::ftFMTBcd, Value::Text("12345678901234567.1200"), "12345678901234567.12"},
      {FieldType::ftFMTBcd, Value::Text("0.0000"), "0"},
      {FieldType::ftFMTBcd, Value::Text("NaN"), "null"},
      {FieldType::ftDate, Value::DateTime(45356), "\"2024-03-05T00:00:00.000Z\""},
      {FieldType::ftTime, Value::DateTime((14 * 3600 + 7 * 60 + 9) / 86400.0),
       "\"1899-12-30T14:07:09.000Z\""},
      {FieldType::ftDateTime, Value::DateTime(45356.5 + 0.25 / 86400), "\"2024-03-05T12:00:00.250Z\""},
      {FieldType::ftDateTime, Value::Text("not a date"), "\"not a date\""},
      {FieldType::ftBlob, Value::Blob(std::string("\x00\xff\x10", 3)), "\"AP8Q\""},
      {FieldType::ftBlob, Value::Blob(""), "\"\""},
      {FieldType::ftGuid, Value::Text("6f9619ff-8b86-d011-b42d-00c04fc964ff"),
       "\"{6F9619FF-8B86-D011-B42D-00C04FC964FF}\""},
      {FieldType::ftWideString, Value::Text("a\"b\\c\n\t\x01 路径"), "\"a\\\"b\\\\c\\n\\t\\u0001 路径\""},
      {FieldType::ftWideMemo, Value::Text("bad \xff\xfe end \xed\xa0\x80"),
       "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      // SQLite keeps any storage class in any column: the value is written by its kind.
      {FieldType::ftInteger, Value::Text("abc"), "\"abc\""},
      {FieldType::ftWideMemo, Value::Int(5), "5"},
      {FieldType::ftWideString, Value::Blob("hi"), "\"aGk=\""},
      {FieldType::ftInteger, Value::Float(2.5), "2.5"},
      {FieldType::ftDateTime, Value::Null(), "null"},
  };
  // A fresh string per case keeps one case's output out of the next, and the failure message names
  // the column type through FieldTypeName so a mismatch shows which case failed.
  for (const auto& c : cases) {
    std::string out;
    AppendJsonFieldValue(out, c.type, c.value);
    EXPECT_EQ(out, c.json) << dac::FieldTypeName(c.type);
  }
}

TEST(DataSetJson, BothFormsWithMetaAndDuplicateNames) {
  dac::ResultSet rs;
  rs.fields = {Field("id", FieldType::ftInteger), Field("na\"me", FieldType::ftWideString, 20),
               Field("price", FieldType::ftBCD, 2, 10), Field("id", FieldType::ftLargeint)};
  rs.rows = {{Value::Int(1), Value::Text("x"), Value::Text("1.50"), Value::Int(7)},
             {Value::Null(), Value::Null(), Value::Null(), Value::Null()}};
  // With the second argument true and the third false, the set carries a meta array per field and
  // rows as arrays; names are JSON-escaped, so na"me keeps its escaped quote in both meta and
  // data.
  EXPECT_EQ(
      DataSetToJsonArrayText(rs, true, false),
      "[{\"meta\":[[\"id\",\"ftInteger\",0],[\"na\\\"me\",\"ftWideString\",20],[\"price\",\"ftBCD\",2,10],"
      "[\"id\",\"ftLargeint\",0]],\"data\":[[1,\"x\",\"1.5\",7],[null,null,null,null]]}]");
  // One member "id" at the place of the first, holding the value of the last.
  EXPECT_EQ(DataSetToJsonArrayText(rs, false, true),
            "[{\"data\":[{\"id\":7,\"na\\\"me\":\"x\",\"price\":\"1.5\"},{\"id\":null,\"na\\\"me\":null,"
            "\"price\":null}]}]");
  // DataSetToJsonText gives the same object without the enclosing array, and the all-null row
  // stays null whatever each column's type.
  EXPECT_EQ(DataSetToJsonText(rs, false, false), "{\"data\":[[1,\"x\",\"1.5\",7],[null,null,null,null]]}");
}

TEST(DataSetJson, EmptyResultSets) {
  dac::ResultSet rs;
  rs.fields = {Field("a", FieldType::ftWideMemo)};
  // A field list with no rows still writes its meta and an empty data array.
  EXPECT_EQ(DataSetToJsonArrayText(rs, true, false), "[{\"meta\":[[\"a\",\"ftWideMemo\",0]],\"data\":[]}]");
  EXPECT_EQ(DataSetToJsonArrayText(rs, false, true), "[{\"data\":[]}]");
  dac::ResultSet none;
  // A default ResultSet has neither fields nor rows, so both parts come out as empty arrays.
  EXPECT_EQ(DataSetToJsonArrayText(none, true, true), "[{\"meta\":[],\"data\":[]}]");
}

TEST(DataSetJson, HundredByteBlobIsOneBase64Text) {
  dac::ResultSet rs;
  rs.fields = {Field("b", FieldType::ftBlob)};
  std::string bytes(100, '\0');
  // i * 7 cast to char spreads the values over the whole byte range, so the encoding is not
  // checked on plain ASCII alone.
  for (int i = 0; i < 100; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>(i * 7);
  rs.rows = {{Value::Blob(bytes)}};
  const std::string text = DataSetToJsonText(rs, false, false);
  // The prefix {"data":[[" is 11 characters and the suffix "]]} is 4, so what is left is the
  // Base64 text alone.
  const std::string b64 = text.substr(11, text.size() - 11 - 4);
  // 100 bytes make 34 three-byte groups when rounded up, and 34 × 4 = 136 characters, with no line
  // break allowed inside them.
  EXPECT_EQ(b64.size(), 136u);
  EXPECT_EQ(b64.find('\n'), std::string::npos);
}

}  // namespace
