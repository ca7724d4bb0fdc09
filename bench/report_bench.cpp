// The built-in goods label over 10,000 rows to PDF through the report layer, against the same pages drawn
// with plain QPainter calls (name text, bars of the same module string, the digits) into a PDF in the same
// run. "vs_reference" is the layer's page rate over the reference's.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <chrono>

#include "report/QvReport.h"
#include "report/ReportPrepare.h"

namespace {

// One label page per row, so each iteration makes 10,000 pages.
constexpr int kRows = 10000;

// A data source with two fields, matched case-insensitively; any other field name gives -1.
class Rows : public report::ReportDataSource {
 public:
  QString UserName() const override { return QStringLiteral("frxDBGoods"); }
  int RowCount() const override { return kRows; }
  int FieldIndex(const QString& f) const override {
    if (f.compare(QLatin1String("BarCode"), Qt::CaseInsensitive) == 0) return 0;
    if (f.compare(QLatin1String("PluName"), Qt::CaseInsensitive) == 0) return 1;
    return -1;
  }
  QString Text(int row, int field) const override {
    // Field 0 gives eight digits for every row here, for example row 7 gives 10000007, an even
    // count that suits Code128C's digit pairs.
    return field == 0 ? QString::number(10000000 + row) : QStringLiteral("商品 %1").arg(row);
  }
};

double g_referencePagesPerSecond = 0;

// Each iteration writes one PDF into memory: 40 by 30 mm pages with no margins, at 600 dpi.
void BM_ReferencePlainQPainter(benchmark::State& state) {
  Rows rows;
  int64_t pages = 0;
  // The clock covers both fixed iterations, including the setup each one does.
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(600);
    writer.setPageLayout(
        QPageLayout(QPageSize(QSizeF(40, 30), QPageSize::Millimeter, QString(), QPageSize::ExactMatch),
                    QPageLayout::Portrait, QMarginsF()));
    QPainter p(&writer);
    // About 23.6 dots per mm, so after scale() every coordinate is in millimetres.
    const double dpm = writer.resolution() / 25.4;
    p.scale(dpm, dpm);
    QFont name(QStringLiteral("Arial"));
    // Qt turns points into units as s * dpi / 72, so s = 9 * 25.4 / dpi gives 3.175 units, which
    // after the mm scale is 3.175 mm, the height of 9 pt.
    name.setPointSizeF(9 * 25.4 / writer.logicalDpiY());
    QFont digits(QStringLiteral("Arial"));
    digits.setPointSizeF(8 * 25.4 / writer.logicalDpiY());
    for (int r = 0; r < kRows; ++r) {
      // The writer starts with one page, so a new page is added only before the second and later
      // rows.
      if (r > 0) writer.newPage();
      p.setFont(name);
      p.drawText(QRectF(4, 6, 25, 5), Qt::AlignLeft | Qt::AlignTop, rows.Text(r, 1));
      const QString value = rows.Text(r, 0);
      const std::string modules = report::BarcodeModulesFor(QStringLiteral("Code128C"), value);
      const double m = report::kModuleMm;
      // Each 'b' module becomes a black bar kModuleMm wide and 11.5 mm tall, starting 9 mm from
      // the left and 13 mm from the top.
      for (size_t i = 0; i < modules.size(); ++i)
        if (modules[i] == 'b') p.fillRect(QRectF(9 + i * m, 13, m, 11.5), Qt::black);
      p.setFont(digits);
      p.drawText(QRectF(9, 24.5, modules.size() * m, 3.5), Qt::AlignHCenter | Qt::AlignTop, value);
    }
    p.end();
    benchmark::DoNotOptimize(bytes.size());
    pages += kRows;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Saved for BM_ReportLayerLabelPdf, which runs after this one.
  g_referencePagesPerSecond = pages / seconds;
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}

// Each iteration prepares the report and renders its prepared pages to PDF bytes; pages are
// counted from the prepared list.
void BM_ReportLayerLabelPdf(benchmark::State& state) {
  Rows rows;
  QvReport rep(BuiltInDesign::GoodsLabel);
  rep.AddDataSet(&rows);
  int64_t pages = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    rep.PrepareReport();
    QByteArray bytes = QvReport::PdfBytes(rep.PreparedPages());
    benchmark::DoNotOptimize(bytes.size());
    pages += static_cast<int64_t>(rep.PreparedPages().size());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
  if (g_referencePagesPerSecond > 0)
    state.counters["vs_reference"] = pages / seconds / g_referencePagesPerSecond;
}

}  // namespace

// Exactly two iterations each; the reference is registered first so its rate exists when the
// layer's ratio is computed.
BENCHMARK(BM_ReferencePlainQPainter)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReportLayerLabelPdf)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) {
  // Keeps a platform the caller set, otherwise uses offscreen, before QApplication is constructed.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
