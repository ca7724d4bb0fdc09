// One result set of the data-access layer as the JSON text of the SQL routes: an optional "meta" array
// (field name, type name, size [, precision]) and the "data" rows, as arrays or as objects. The text is
// written straight into a string, in one pass, without a JSON object model.
//
// Values by the field's type:
// - NULL is null; NaN and infinities are null too (JSON has no such numbers).
// - Integer types are written with all their digits (a SQLite INTEGER column is ftInteger yet holds 64-bit
//   values); floats and ftFMTBcd are numbers (FormatFloat; a decimal text of the server is written with its
//   own digits, trailing zeros dropped, never through a double); ftBCD is the server's digits as a string
//   without trailing zeros ("12.5"); ftBoolean true/false; dates "yyyy-mm-ddThh:nn:ss.zzzZ"; binary types
//   Base64; ftGuid "{8-4-4-4-12}" in upper case; every other type its text.
// - A value whose kind does not fit its column's type (SQLite keeps any storage class in any column) is
//   written by its kind: a number, a string, or Base64 for bytes; a date text that did not parse stays a
//   string.
// - Strings keep non-ASCII characters; the quote, the backslash and controls are escaped (\b \t \n \f \r,
//   else \u00XX), and invalid UTF-8 becomes U+FFFD, so the text is always valid JSON.
#pragma once

#include <string>
#include <string_view>

#include "core/JsonText.h"  // AppendJsonString, the strings' escaping
#include "dac/Dac.h"

// "[" + DataSetToJsonText + "]".
std::string DataSetToJsonArrayText(const dac::ResultSet& dataSet, bool withMeta, bool rowsAsObjects);
// The same appended to out (the reply being written).
void AppendDataSetJsonArrayText(std::string& out, const dac::ResultSet& dataSet, bool withMeta,
                                bool rowsAsObjects);
// The object {"meta":[...],"data":[...]} ("meta" only withMeta) as compact text.
std::string DataSetToJsonText(const dac::ResultSet& dataSet, bool withMeta, bool rowsAsObjects);
// Appends the object to out.
void DataSetToJsonObject(const dac::ResultSet& dataSet, std::string& out, bool withMeta, bool rowsAsObjects);
// Appends the members "meta" (withMeta) and "data" of the object to out.
void FillDataSetJson(const dac::ResultSet& dataSet, std::string& out, bool withMeta, bool rowsAsObjects);
// Appends the meta array to out and returns out.
std::string& DataSetMetaToJson(const dac::ResultSet& dataSet, std::string& out);
// Appends the rows array to out and returns out.
std::string& DataSetToJson(const dac::ResultSet& dataSet, std::string& out, bool rowsAsObjects);

// One value of a field of the given type, appended to out.
void AppendJsonFieldValue(std::string& out, dac::FieldType type, const dac::Value& value);
