// OVNType: the design system's type: Arial and Courier New at explicit sizes.
#pragma once

#include <QFont>
#include <QString>

#include <thread>

namespace olvane {

/// Text of the design system is set at explicit sizes in design points, which are logical
/// pixels (one point draws one pixel at scale 1, whatever the screen's font resolution).
class OVNType
{
public:
    /// The families the design names, and the metric-compatible ones this system ships
    /// (fonts-liberation2): mapped at start-up so text measures the same on every machine.
    static inline const QString kArial = QStringLiteral("Arial");
    static inline const QString kCourierNew = QStringLiteral("Courier New");
    static inline const QString kSansStandIn = QStringLiteral("Liberation Sans");
    static inline const QString kMonoStandIn = QStringLiteral("Liberation Mono");

    /// Loads the stand-in fonts and maps the two families to them. Idempotent; call after the
    /// application object exists. False when a stand-in font file could not be loaded.
    static bool installFonts();

    enum class Style {
        badge,
        button,
        buttonSmall,
        cardHeaderTitle,
        cardHeaderTrailing,
        cardRowLabel,
        cardRowValue,
        cardRowMono,
        eyebrow,
        searchField,
    };

    /// The font of one text style of the type table (size, weight and kerning).
    static QFont font(Style style);

    /// Arial at `points`, regular or bold, with `kerning` points between letters.
    static QFont arial(double points, QFont::Weight weight = QFont::Normal, double kerning = 0);
    /// Courier New at `points`, regular.
    static QFont courierNew(double points = 13);

    /// 9.5 up to 24-point avatars, 12 up to 36, 18 above.
    static double avatarInitialsSize(double avatarSize);
};

/// Reads the system's font configuration on a thread of its own from construction on: it takes
/// about as long as connecting to the display, which a starting app does meanwhile. Made before
/// the application object; `wait()` (or the destructor) joins the thread, after which
/// `OVNType::installFonts` and Qt's font database find the configuration already read. Once the
/// application object exists, `installFonts()` goes on to install the fonts there too.
class FontConfigurationPreload
{
public:
    FontConfigurationPreload();
    ~FontConfigurationPreload();
    FontConfigurationPreload(const FontConfigurationPreload&) = delete;
    FontConfigurationPreload& operator=(const FontConfigurationPreload&) = delete;

    /// Runs `OVNType::installFonts`, which fills Qt's font database, on the thread after the
    /// configuration. Only once the application object exists, and before any text is measured.
    void installFonts();
    void wait();

private:
    std::thread m_thread;
};

} // namespace olvane
