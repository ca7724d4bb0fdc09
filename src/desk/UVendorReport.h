// The vendor report: the profit report under another class, tab and title.
#pragma once

#include "desk/Uprofit.h"

class TFVendorReport : public TProfitReportForm {
  Q_OBJECT
 public:
  explicit TFVendorReport(QWidget* parent = nullptr);
};

extern TFVendorReport* FVendorReport;
