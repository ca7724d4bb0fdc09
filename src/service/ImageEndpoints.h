// The image routes: a captcha BMP with its code, QR Code and Code 128 JPEGs, raw or in JSON. Request threads
// draw on QImage with QPainter only, at 96 dpi.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "service/HttpRequestContext.h"
#include "service/RequestBudget.h"

// Writes the 90 x 30 captcha BMP into out and returns its four characters ("1"-"9", "A"-"Z").
std::string DrawCaptcha(std::ostream& out);
// The captcha's font family: picked once, at the first call.
const std::string& CaptchaFontFamily();

// Writes the QR Code JPEG of text into out. False, with nothing written, when the image and its bytes would
// pass the budget of charge, which holds them while they are made (BudgetCharge() has no limit). Throws
// with the encoder's text when the text does not fit.
bool RenderQrJpeg(std::ostream& out, const std::string& text, BudgetCharge& charge);

// Writes the Code 128 (set B) JPEG of text into out; false as RenderQrJpeg. Throws "Invalid image size <w>
// x <h>" for a bitmap with a side outside 1..65,500 pixels or more than 25,000,000 pixels.
bool RenderCode128Jpeg(std::ostream& out, const std::string& text, int penWidth, int height,
                       BudgetCharge& charge);

// The next count bytes of in, or all the rest when count is negative.
std::string StreamToBytes(std::istream& in, int64_t count);

int HandleCaptchaImage(THttpServerRequest& ctx, RequestParams& params);      // "/GetYanZhengMaImage"
int HandleQrImage(THttpServerRequest& ctx, RequestParams& params);           // "/GetErWeiMaImage"
int HandleQrImageJson(THttpServerRequest& ctx, RequestParams& params);       // "/GetErWeiMaImageJson"
int HandleCode128Image(THttpServerRequest& ctx, RequestParams& params);      // "/GetYiWeiMaImage"
int HandleCode128ImageJson(THttpServerRequest& ctx, RequestParams& params);  // "/GetYiWeiMaImageJson"
