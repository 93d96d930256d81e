/*
 * Builds the version line and the page that carries it beneath another screen. The constructor
 * asks versionText() for the text once, so the line stays as it was when the footer was made. That
 * call gathers the bundle's version strings and the configured API address, then hands them to the
 * two-argument overload, which does the wording from its arguments and the production host alone.
 * The label starts as plain text and turns selectable in enterEvent.
 */
#include "app/shell/AppVersionFooter.h"

#include "app/design/OVNAssets.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "os/MainBundle.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

class FooterPage final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
    }
};

} // namespace

AppVersionFooter::AppVersionFooter(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The design's 11 points, as every other text of the screens sets them (a desktop font at
    // 11 typographic points draws half again as large).
    auto* label =
        new OVNLabel(versionText(), OVNType::arial(11),
                     OVNAssets::color(u"BrandGraphite"_s).value_or(OVNColor::muted()), this);
    layout->addWidget(label);
    // Selectable once the pointer comes near: a selectable label lays its text out as a document,
    // which at start would hold up the first window for a line nobody has pointed at yet.
    m_label = label;
}

void AppVersionFooter::enterEvent(QEnterEvent* event)
{
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QWidget::enterEvent(event);
}

// The returned box becomes the parent of both the screen and the footer, so deleting the box
// deletes them too. With no parent given, the caller owns the box. The screen's stretch of 1 gives
// it the spare height, while the footer keeps its own.
QWidget* AppVersionFooter::under(QWidget* screen, QWidget* parent)
{
    auto* box = new FooterPage(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    screen->setParent(box);
    column->addWidget(screen, 1);
    column->addWidget(new AppVersionFooter(box), 0, Qt::AlignHCenter);
    return box;
}

QString AppVersionFooter::versionText()
{
    std::optional<QString> apiBaseURL;
    if (const std::optional<QString> config = MainBundle::resourcePath(u"config.plist"_s)) {
        if (const auto dictionary = MainBundle::readStringDictionary(*config)) {
            if (dictionary->contains(u"APIBaseURL"_s)) {
                apiBaseURL = dictionary->value(u"APIBaseURL"_s);
            }
        }
    }
    QMap<QString, QVariant> info;
    // A key the bundle lacks is left out of the map, and the overload then shows a dash in its
    // place.
    for (const QString& key : {u"CFBundleShortVersionString"_s, u"CFBundleVersion"_s}) {
        if (const std::optional<QString> value = MainBundle::infoString(key)) {
            info.insert(key, *value);
        }
    }
    return versionText(MainBundle::path() ? std::optional(info) : std::nullopt, apiBaseURL);
}

QString AppVersionFooter::versionText(const std::optional<QMap<QString, QVariant>>& infoDictionary,
                                      const std::optional<QString>& apiBaseURL)
{
    auto text = [&](const QString& key) {
        if (infoDictionary) {
            const QVariant value = infoDictionary->value(key);
            // A value that is not a string, or is empty, counts as missing. With version "1.2" and
            // no build number the line reads "Version 1.2 (—)".
            if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
                return value.toString();
            }
        }
        return u"\u2014"_s;
    };
    QString line = u"Version "_s + text(u"CFBundleShortVersionString"_s) + u" ("_s +
                   text(u"CFBundleVersion"_s) + u")"_s;
    if (apiBaseURL) {
        const QUrl url(*apiBaseURL, QUrl::StrictMode);
        // The host alone decides the mark; scheme, port and path play no part. With host
        // "localhost" the line becomes "Version 1.2 (34) · Dev". An address that fails strict
        // parsing or has no host adds no mark.
        if (url.isValid() && !url.host().isEmpty() && url.host().toLower() != kProductionAPIHost) {
            line += u" \u00B7 Dev"_s;
        }
    }
    return line;
}

} // namespace olvane
