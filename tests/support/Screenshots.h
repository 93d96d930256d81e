// Screenshots: renders widgets and compares them with reference pictures in
// tests/fixtures/screens/.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace olvane::test {

/// Lays `widget` out at `size` and renders it at scale 1 on an opaque white ground.
QImage renderWidget(QWidget& widget, QSize size);

struct ScreenshotTolerance
{
    /// A pixel differs when a channel is further off than this.
    int channel = 24;
    /// The share of differing pixels still accepted (anti-aliasing of edges and glyphs).
    double pixels = 0.002;
};

/// Compares `actual` with tests/fixtures/screens/<name>.png. When it differs, or the reference
/// is missing, the actual picture and a difference map are written to screens-actual/ beside
/// the test program, and the message says where. With OLVANE_UPDATE_SCREENSHOTS=1 the reference
/// is written instead and the comparison passes.
::testing::AssertionResult matchesScreenshot(const QImage& actual, const QString& name,
                                             ScreenshotTolerance tolerance = {});

} // namespace olvane::test
