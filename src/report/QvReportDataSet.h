// A report data set: a user name ("frxDBDataset1", "frxDBGoods") over a list query, read as it stands
// when the report is prepared.
#pragma once

#include <QString>

#include "dac/Query.h"
#include "report/ReportPrepare.h"

class QvReportDataSet : public report::ReportDataSource {
 public:
  QvReportDataSet(QString userName, dac::Query* query) : userName_(std::move(userName)), query_(query) {}

  QString UserName() const override { return userName_; }
  int RowCount() const override;
  int FieldIndex(const QString& field) const override;
  QString Text(int row, int field) const override;

  dac::Query* query() const { return query_; }

 private:
  QString userName_;
  dac::Query* query_;
};
