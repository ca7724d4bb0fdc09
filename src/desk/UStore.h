// Stock on hand per goods item: every stock-in line counts plus, every stock-out line minus.
#pragma once

#include "desk/DeskReports.h"

const DeskListSpec& StoreReportSpec();

class TFStore : public TDeskReportForm {
  Q_OBJECT
 public:
  explicit TFStore(QWidget* parent = nullptr);
};

extern TFStore* FStore;
