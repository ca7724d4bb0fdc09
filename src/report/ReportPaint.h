// Painting of one prepared page onto any QPainter (screen, preview, printer, PDF, image). The page is drawn
// in millimetres scaled to the device's resolution, so every device shows the same geometry.
#pragma once

#include <QPainter>

#include "report/ReportPrepare.h"

namespace report {

// Draws page with its top left corner at the painter's origin; dotsPerMm is the device's resolution.
void PaintPage(QPainter& painter, const PreparedPage& page, double dotsPerMm);
// One item in millimetre coordinates; the painter is already scaled to millimetres.
void PaintItem(QPainter& painter, const PreparedItem& item);
// The point size to give a QFont so that, on a painter scaled to millimetres, it prints at pt points.
double MillimetreFontSize(const QPainter& painter, double pt);

}  // namespace report
