// Screenshots: renders widgets and compares them with reference pictures in
// tests/fixtures/screens/.
#include "tests/support/Screenshots.h"

#include "tests/support/Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QLayout>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace olvane::test {

QImage renderWidget(QWidget& widget, QSize size)
{
    widget.resize(size);
    // Must be set before show(): the widget is then polished and laid out as a visible one, but no
    // window appears.
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    // Settle layouts that change sizes while they are laid out (texts that wrap), without
    // running timers or animations.
    for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (QLayout* layout = widget.layout()) {
            layout->activate();
        }
    }
    QImage image(size, QImage::Format_ARGB32);
    image.setDevicePixelRatio(1);
    // A new QImage holds undefined pixels, so whatever the widget leaves unpainted would otherwise
    // vary between runs.
    image.fill(Qt::white);
    widget.render(&image);
    return image;
}

::testing::AssertionResult matchesScreenshot(const QImage& actualImage, const QString& name,
                                             ScreenshotTolerance tolerance)
{
    // Both pictures are brought to this format so that their scan lines can be read as arrays of
    // QRgb below.
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const QString referencePath = fixturePath(QStringLiteral("screens/%1.png").arg(name));
    // In update mode the picture becomes the reference and the check passes without comparing
    // anything.
    if (qEnvironmentVariable("OLVANE_UPDATE_SCREENSHOTS") == QLatin1String("1")) {
        QDir().mkpath(QFileInfo(referencePath).path());
        if (!actual.save(referencePath, "PNG")) {
            return ::testing::AssertionFailure()
                   << "could not write " << referencePath.toStdString();
        }
        return ::testing::AssertionSuccess();
    }

    const QString outDir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/screens-actual");
    // Saves the actual picture for inspection and returns its path for the failure message. The
    // difference picture is passed only when the sizes matched, as there is none otherwise.
    const auto keep = [&](const QImage* difference) {
        QDir().mkpath(outDir);
        actual.save(outDir + QStringLiteral("/%1.png").arg(name), "PNG");
        if (difference != nullptr) {
            difference->save(outDir + QStringLiteral("/%1-diff.png").arg(name), "PNG");
        }
        return outDir.toStdString() + "/" + name.toStdString() + ".png";
    };

    QImage reference(referencePath);
    if (reference.isNull()) {
        return ::testing::AssertionFailure()
               << "no reference " << referencePath.toStdString() << "; actual written to "
               << keep(nullptr) << " (OLVANE_UPDATE_SCREENSHOTS=1 makes it the reference)";
    }
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    // This has to come before the pixel loop, which reads the reference at the actual picture's
    // coordinates.
    if (reference.size() != actual.size()) {
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << actual.width() << "x" << actual.height()
               << " differs from the reference's " << reference.width() << "x" << reference.height()
               << "; actual written to " << keep(nullptr);
    }

    QImage difference(actual.size(), QImage::Format_ARGB32);
    difference.fill(Qt::white);
    qint64 differing = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(difference.scanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            // The largest single channel difference counts, not the sum: differences of 3, 0, 5
            // and 0 give 5. The comparison below is strict, so a channel tolerance of 5 still
            // accepts that pixel.
            const int delta = std::max(
                {std::abs(qRed(a[x]) - qRed(r[x])), std::abs(qGreen(a[x]) - qGreen(r[x])),
                 std::abs(qBlue(a[x]) - qBlue(r[x])), std::abs(qAlpha(a[x]) - qAlpha(r[x]))});
            if (delta > tolerance.channel) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels show the reference as a faint negative, so that the red ones
                // stand out: black becomes 255 and white becomes 255 - 63 = 192.
                const int grey = 255 - qGray(r[x]) / 4;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    const qint64 total = qint64(actual.width()) * actual.height();
    // tolerance.pixels is a fraction of the picture, not a count. For 200x100 pixels, 0.01 allows
    // 200 differing pixels and the 201st fails.
    if (double(differing) > tolerance.pixels * double(total)) {
        return ::testing::AssertionFailure()
               << name.toStdString() << ": " << differing << " of " << total
               << " pixels differ; actual written to " << keep(&difference);
    }
    return ::testing::AssertionSuccess();
}

} // namespace olvane::test
