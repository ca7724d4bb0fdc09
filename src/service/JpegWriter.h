// Baseline JFIF files of three components from a QImage, on libjpeg-turbo with its defaults apart from
// the quality.
#pragma once

#include <QImage>

#include <string>

// The JPEG bytes of image at quality (1..100). Throws std::runtime_error with the library's message.
std::string EncodeJpeg(const QImage& image, int quality);
