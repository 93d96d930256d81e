// OVNType: the design system's type: Arial and Courier New at explicit sizes.
#include "app/design/OVNType.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

#include <fontconfig/fontconfig.h>
#include <pthread.h>

namespace olvane {

namespace {

const char* const kStandInFiles[] = {
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf",
};

/// Qt sizes fonts in 1/72 inch at the screen's logical resolution; design points are pixels.
double qtPointsFor(double designPoints)
{
    double dpi = 96;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            dpi = screen->logicalDotsPerInchY();
        }
    }
    return designPoints * 72.0 / (dpi > 0 ? dpi : 96);
}

QFont make(const QString& family, const QString& standIn, double points, QFont::Weight weight,
           double kerning)
{
    QFont font;
    // The stand-in first: an installed Arial would otherwise measure differently per machine.
    font.setFamilies({standIn, family});
    font.setPointSizeF(qtPointsFor(points));
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Unhinted outlines keep widths identical across machines' font settings.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(true);
    if (kerning != 0) {
        font.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    }
    return font;
}

} // namespace

FontConfigurationPreload::FontConfigurationPreload()
    : m_thread([] {
        ::pthread_setname_np(::pthread_self(), "net.olvane.fonts");
        // Loads the configuration and the font caches into fontconfig's current configuration,
        // where Qt's font database finds them; a failure here leaves Qt to try again itself.
        FcInit();
    })
{}

void FontConfigurationPreload::installFonts()
{
    m_thread = std::thread([configuration = std::move(m_thread)]() mutable {
        ::pthread_setname_np(::pthread_self(), "net.olvane.fonts");
        if (configuration.joinable()) {
            configuration.join();
        }
        OVNType::installFonts();
    });
}

FontConfigurationPreload::~FontConfigurationPreload()
{
    wait();
}

void FontConfigurationPreload::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool OVNType::installFonts()
{
    static const bool installed = [] {
        bool ok = true;
        // Where the stand-ins are installed for the whole system (as scripts/setup does), the
        // font configuration already has them: reading the files again would cost every start.
        const bool known =
            QFontDatabase::hasFamily(kSansStandIn) && QFontDatabase::hasFamily(kMonoStandIn);
        for (const char* file : kStandInFiles) {
            if (!known && QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
                ok = false;
            }
        }
        QFont::insertSubstitution(kArial, kSansStandIn);
        QFont::insertSubstitution(kCourierNew, kMonoStandIn);
        return ok;
    }();
    return installed;
}

QFont OVNType::arial(double points, QFont::Weight weight, double kerning)
{
    return make(kArial, kSansStandIn, points, weight, kerning);
}

QFont OVNType::courierNew(double points)
{
    return make(kCourierNew, kMonoStandIn, points, QFont::Normal, 0);
}

QFont OVNType::font(Style style)
{
    switch (style) {
    case Style::badge:
        return arial(11, QFont::Bold);
    case Style::button:
        return arial(13, QFont::Bold);
    case Style::buttonSmall:
        return arial(12, QFont::Bold);
    case Style::cardHeaderTitle:
        return arial(10.5, QFont::Bold, 1.26);
    case Style::cardHeaderTrailing:
        return arial(10.5);
    case Style::cardRowLabel:
        return arial(13);
    case Style::cardRowValue:
        return arial(13, QFont::Bold);
    case Style::cardRowMono:
        return courierNew(13);
    case Style::eyebrow:
        return arial(11, QFont::Bold, 1.32);
    case Style::searchField:
        return arial(13);
    }
    return arial(13);
}

double OVNType::avatarInitialsSize(double avatarSize)
{
    if (avatarSize <= 24) {
        return 9.5;
    }
    if (avatarSize <= 36) {
        return 12;
    }
    return 18;
}

} // namespace olvane
