/*
 * The vendor report: a TProfitReportForm given 供应商报表 as both of its titles.
 */
#include "desk/UVendorReport.h"

#include "desk/HostableForms.h"

QV_DEFINE_HOSTABLE_FORM(TFVendorReport)

TFVendorReport* FVendorReport = nullptr;

TFVendorReport::TFVendorReport(QWidget* parent)
    : TProfitReportForm(QStringLiteral("供应商报表"), QStringLiteral("供应商报表"), parent) {
  setObjectName("FVendorReport");
}
