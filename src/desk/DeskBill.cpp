/*
 * Works out what a bill line needs before it is stored. The bill number is built from the save
 * time by Format, and NewDeskBillNo steps it forward until the caller's taken predicate lets it
 * go. The rest checks and converts the number texts of the edits through Decimal.
 */
#include "desk/DeskBill.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <cstdio>

#include "desk/XlsImport.h"
#include "platform/Decimal.h"

namespace {

std::string Format(DeskBillKind kind, const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  char buf[32];
  if (kind == DeskBillKind::StockIn)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), c.hour(),
                  c.minute(), c.second(), c.msec());
  else
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", d.year(), d.month(), d.day(), c.hour(),
                  c.minute(), c.second());
  return buf;
}

std::optional<Decimal> ParseTrimmed(const QString& text) {
  return Decimal::Parse(TrimText(text.toStdString()));
}

}  // namespace

std::string NewDeskBillNo(DeskBillKind kind, const LocalDateTime& t,
                          const std::function<bool(const std::string&)>& taken) {
  // Counted on a clock without daylight saving, so that every step is exactly one unit.
  QDateTime at(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second, t.msec), QTimeZone::utc());
  // Stock-out numbers carry whole seconds. Dropping the milliseconds first makes each 1000 ms step
  // land exactly on the next second: 12:00:00.750 starts at 12:00:00, then 12:00:01.
  if (kind == DeskBillKind::StockOut) at = at.addMSecs(-t.msec);
  const qint64 step = kind == DeskBillKind::StockIn ? 1 : 1000;
  std::string number = Format(kind, at);
  // The loop ends only once taken returns false. QDateTime carries each step, so a taken stock-out
  // 20240131235959 moves on to 20240201000000.
  while (taken(number)) {
    at = at.addMSecs(step);
    number = Format(kind, at);
  }
  return number;
}

bool IsDecimalText(const QString& text) {
  const std::string t = TrimText(text.toStdString());
  // An empty edit passes; only non-empty text has to parse as a Decimal.
  return t.empty() || Decimal::Parse(t).has_value();
}

std::string AmountText(const QString& price, const QString& count) {
  return DecimalProductText(price.toStdString(), count.toStdString());
}

double TextToFloat(const QString& text) {
  auto d = ParseTrimmed(text);
  // Goes through Decimal and then to double; text that fails to parse, empty text included, gives
  // 0.0.
  return d ? d->ToDouble() : 0.0;
}
