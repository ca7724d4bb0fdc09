// Each request draws into its own image, font and encoder. The captcha's random picks come from one
// generator behind a lock. A QR Code or Code 128 image is charged to the request's budget before it is
// drawn, and its reply before it is built; past the budget the route answers 503.
#include "service/ImageEndpoints.h"

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <QBuffer>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/Base64.h"
#include "service/ApiReply.h"
#include "service/JpegWriter.h"
#include "service/UBarcodeCreate.h"

namespace {

constexpr int kDotsPerMeter96Dpi = 3780;
constexpr int kQrScale = 10;
constexpr int kQrJpegQuality = 90;
constexpr int kCode128JpegQuality = 100;
constexpr int64_t kMaxImageSide = 65500;
constexpr int64_t kMaxImagePixels = 25000000;

class LockedRandom {
 public:
  int Below(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::uniform_int_distribution<int>(0, n - 1)(gen_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 gen_{std::random_device{}()};
};
LockedRandom& Random() {
  static LockedRandom r;
  return r;
}

std::optional<int> WholeNumber(const std::string& s) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t{1} << 31) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int>(v);
}

QImage NewImage(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.setDotsPerMeterX(kDotsPerMeter96Dpi);
  img.setDotsPerMeterY(kDotsPerMeter96Dpi);
  img.fill(Qt::white);
  return img;
}

void WriteBytes(std::ostream& out, const std::string& bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// An image is drawn in 32 bits a pixel and copied to 24 for the encoder; both are held at once.
uint64_t DrawingBytes(int64_t width, int64_t height) {
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (4 + 3);
}

void CheckImageSize(int64_t width, int64_t height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > kMaxImagePixels)
    throw std::runtime_error("Invalid image size " + std::to_string(width) + " x " + std::to_string(height));
}

// The JPEG of the QR Code of text; nullopt when drawing it would pass the budget.
std::optional<std::string> QrJpeg(const std::string& text, BudgetCharge& charge) {
  // Byte mode with exactly these bytes: one wchar_t 0-255 per byte and no encoding set, so no ECI segment.
  std::wstring w = {0xEF, 0xBB, 0xBF};
  for (unsigned char b : text) w += static_cast<wchar_t>(b);
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setEccLevel(1);
  writer.setMargin(4);
  const ZXing::BitMatrix matrix = writer.encode(w, 0, 0);
  const int width = matrix.width() * kQrScale, height = matrix.height() * kQrScale;
  if (!charge.Hold(DrawingBytes(width, height))) return std::nullopt;
  QImage img = NewImage(width, height);
  {
    QPainter painter(&img);
    for (int y = 0; y < matrix.height(); ++y)
      for (int x = 0; x < matrix.width(); ++x)
        if (matrix.get(x, y)) painter.fillRect(x * kQrScale, y * kQrScale, kQrScale, kQrScale, Qt::black);
  }
  return EncodeJpeg(img, kQrJpegQuality);
}

std::optional<std::string> Code128Jpeg(const std::string& text, int penWidth, int height,
                                       BudgetCharge& charge) {
  const QString qtext = QString::fromStdString(text);
  const Code128Size size = Code128ImageSize(qtext, penWidth, height);
  CheckImageSize(size.width, size.height);
  if (!charge.Hold(DrawingBytes(size.width, size.height))) return std::nullopt;
  QImage img;
  DrawCode128(img, qtext, penWidth, height, 0xFFFFFF, 0, QLatin1Char('B'), 10, 10);
  return EncodeJpeg(img, kCode128JpegQuality);
}

// The JPEG into out. While it is copied, its bytes are held and the stream's buffer, which can grow to
// twice their size.
bool WriteJpeg(std::ostream& out, const std::optional<std::string>& jpeg, BudgetCharge& charge) {
  if (!jpeg || !charge.Hold(3 * jpeg->size())) return false;
  WriteBytes(out, *jpeg);
  return true;
}

// The reply of the image drawn into stream: its JPEG as it is, or in JSON as Base64. The charge becomes
// that of the reply being built, with the copies it is made through.
int ReplyJpeg(THttpServerRequest& ctx, std::stringstream& stream, bool json, BudgetCharge& charge) {
  std::string jpeg = std::move(stream).str();  // the stream's buffer, not a copy
  const uint64_t base64 = (jpeg.size() + 2) / 3 * 4;
  if (!charge.Hold(jpeg.capacity() + (json ? 3 * base64 : 0))) return OverBudgetReply(ctx);
  if (json) return WriteReplyText(ctx, ReplyEnvelopeText(1, "ok", "\"" + Base64Encode(jpeg) + "\""));
  ctx.OutContent = std::move(jpeg);
  ctx.OutContentType = kTextHtmlUtf8;
  return 200;
}

int QrImage(THttpServerRequest& ctx, RequestParams& params, bool json) {
  const std::string text = GetRequestParam(params, "str");
  if (text.empty()) return WriteReplyEnvelope(ctx, -1, "要生成二维码的内容不能为空");
  BudgetCharge charge(ctx.Budget);
  std::stringstream stream;
  if (!RenderQrJpeg(stream, text, charge)) return OverBudgetReply(ctx);
  return ReplyJpeg(ctx, stream, json, charge);
}

int Code128Image(THttpServerRequest& ctx, RequestParams& params, bool json) {
  const std::string text = GetRequestParam(params, "str");
  if (text.empty()) return WriteReplyEnvelope(ctx, -1, "要生成一维码的内容不能为空");
  const std::optional<int> pen = WholeNumber(GetRequestParam(params, "aPenWidth"));
  if (!pen) return WriteReplyEnvelope(ctx, -1, "aPenWidth必须为数字");
  const std::optional<int> height = WholeNumber(GetRequestParam(params, "aHeight"));
  if (!height) return WriteReplyEnvelope(ctx, -1, "aHeight必须为数字");
  // A character outside 32..138 has no symbol value: its bars would repeat those of the one before.
  if (!Code128HasSymbolValues(QString::fromStdString(text)))
    return WriteReplyEnvelope(ctx, -1, "要生成一维码的内容含有无法编码的字符");
  BudgetCharge charge(ctx.Budget);
  std::stringstream stream;
  if (!RenderCode128Jpeg(stream, text, *pen, *height, charge)) return OverBudgetReply(ctx);
  return ReplyJpeg(ctx, stream, json, charge);
}

}  // namespace

const std::string& CaptchaFontFamily() {
  static const std::string family = [] {
    const QStringList families = QFontDatabase::families();
    for (qsizetype i = 10; i < families.size(); ++i)
      if (QFontDatabase::writingSystems(families[i]).contains(QFontDatabase::Latin))
        return families[i].toStdString();
    return QFont().family().toStdString();
  }();
  return family;
}

std::string DrawCaptcha(std::ostream& out) {
  static const char kAlphabet[] = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const int kLevels[] = {0, 64, 128, 192};
  QImage img = NewImage(90, 30);
  std::string code;
  {
    QPainter painter(&img);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    int x = 10;
    LockedRandom& random = Random();
    for (int i = 0; i < 4; ++i) {
      const char c = kAlphabet[random.Below(35)];
      code += c;
      QFont font(QString::fromStdString(CaptchaFontFamily()));
      font.setPointSize(14 + random.Below(5));
      if (random.Below(2) == 0)
        font.setBold(true);
      else
        font.setItalic(true);
      const QColor color(kLevels[random.Below(4)], kLevels[random.Below(4)], kLevels[random.Below(4)]);
      const int drawX = x + random.Below(4);
      const int drawY = 1 + random.Below(3);
      painter.setFont(font);
      painter.setPen(color);
      const QFontMetrics fm(font, &img);
      const QString ch{QLatin1Char(c)};
      painter.drawText(drawX, drawY + fm.ascent(), ch);
      x = drawX + fm.horizontalAdvance(ch) + 3;
    }
  }
  QByteArray bmp;
  QBuffer buffer(&bmp);
  buffer.open(QIODevice::WriteOnly);
  if (!img.convertToFormat(QImage::Format_RGB888).save(&buffer, "BMP"))
    throw std::runtime_error("captcha image could not be written");
  WriteBytes(out, bmp.toStdString());
  return code;
}

bool RenderQrJpeg(std::ostream& out, const std::string& text, BudgetCharge& charge) {
  return WriteJpeg(out, QrJpeg(text, charge), charge);
}

bool RenderCode128Jpeg(std::ostream& out, const std::string& text, int penWidth, int height,
                       BudgetCharge& charge) {
  return WriteJpeg(out, Code128Jpeg(text, penWidth, height, charge), charge);
}

std::string StreamToBytes(std::istream& in, int64_t count) {
  std::string bytes;
  if (count < 0) {
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return bytes;
  }
  bytes.resize(static_cast<size_t>(count));
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

int HandleCaptchaImage(THttpServerRequest& ctx, RequestParams&) {
  std::stringstream stream;
  const std::string code = DrawCaptcha(stream);
  const std::string bmp = StreamToBytes(stream, -1);
  return WriteReplyText(ctx, ReplyEnvelopeText(1, code, "\"" + Base64Encode(bmp) + "\""));
}

int HandleQrImage(THttpServerRequest& ctx, RequestParams& params) {
  return QrImage(ctx, params, false);
}
int HandleQrImageJson(THttpServerRequest& ctx, RequestParams& params) {
  return QrImage(ctx, params, true);
}
int HandleCode128Image(THttpServerRequest& ctx, RequestParams& params) {
  return Code128Image(ctx, params, false);
}
int HandleCode128ImageJson(THttpServerRequest& ctx, RequestParams& params) {
  return Code128Image(ctx, params, true);
}
