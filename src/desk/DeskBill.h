// What the two bill dialogs compute before they store a line: the bill number, unique in its table, and
// the exact amounts of a line from its decimal texts.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "core/CommonRoutines.h"

enum class DeskBillKind { StockIn, StockOut };

// The number of a desk line saved at t: "yyyymmddhhmmsszzz" (17 digits) for stock-in, "yyyymmddhhmmss"
// (14 digits) for stock-out. While taken(number) holds, the time moves on by one millisecond (stock-in) or
// one second (stock-out), carrying into the seconds, minutes, hours and days.
std::string NewDeskBillNo(DeskBillKind kind, const LocalDateTime& t,
                          const std::function<bool(const std::string&)>& taken);

// A number text the dialogs accept: after trimming, empty, or an optional sign, digits and at most one
// point.
bool IsDecimalText(const QString& text);
// The product of two number texts, exact, rounded half away from zero to 15 significant digits, trailing
// zeros dropped ("7.5", "0.3"); an empty text counts as 0.
std::string AmountText(const QString& price, const QString& count);
// The number of a text as the edit mode binds it ("." the decimal separator); a text that is no number
// gives 0.
double TextToFloat(const QString& text);
