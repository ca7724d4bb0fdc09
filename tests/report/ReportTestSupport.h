// Helpers of the report tests: an in-memory data set, decoding of Code 128 bars from an image, and the
// poppler tools over a written PDF.
#pragma once

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

#include "report/ReportPaint.h"
#include "report/ReportPrepare.h"

namespace qvtest {

class TableSource : public report::ReportDataSource {
 public:
  TableSource(QString name, QStringList fields, std::vector<QStringList> rows)
      : name_(std::move(name)), fields_(std::move(fields)), rows_(std::move(rows)) {}
  QString UserName() const override { return name_; }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  int FieldIndex(const QString& f) const override {
    for (int i = 0; i < fields_.size(); ++i)
      if (fields_[i].compare(f, Qt::CaseInsensitive) == 0) return i;
    return -1;
  }
  QString Text(int row, int field) const override { return rows_[row][field]; }
  std::vector<QStringList>& rows() { return rows_; }

 private:
  QString name_;
  QStringList fields_;
  std::vector<QStringList> rows_;
};

inline QImage RenderPage(const report::PreparedPage& page, double dotsPerMm = 12) {
  QImage img(static_cast<int>(page.width * dotsPerMm), static_cast<int>(page.height * dotsPerMm),
             QImage::Format_RGB32);
  img.setDotsPerMeterX(static_cast<int>(dotsPerMm * 1000));
  img.setDotsPerMeterY(static_cast<int>(dotsPerMm * 1000));
  img.fill(Qt::white);
  QPainter p(&img);
  report::PaintPage(p, page, dotsPerMm);
  return img;
}

// The texts of every Code 128 symbol zxing finds in the image.
inline std::vector<std::string> DecodeCode128(const QImage& image) {
  QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                        static_cast<int>(gray.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Code128);
  hints.setTryHarder(true);
  std::vector<std::string> out;
  for (const auto& r : ZXing::ReadBarcodes(view, hints))
    if (r.isValid()) out.push_back(r.text());
  return out;
}

// Runs a poppler tool and gives its standard output.
inline QString RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace qvtest
