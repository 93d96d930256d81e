// Device marks: drawing, the load key and the marks' words.
#include "app/chatscreens/DeviceMarks.h"

#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNSymbols.h"
#include "app/design/OVNType.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace olvane {

// Counts down from three days. 0 gives "within 3 days", 2 gives "within 1 day", and 3 or more
// switches to the plain request to restart.
QString restartReminderText(int days)
{
    if (days >= 3) {
        return QStringLiteral("Restart your computer to stay up to date.");
    }
    // A negative count is treated as 0, so left stays between 1 and 3.
    const int left = 3 - std::max(days, 0);
    return QStringLiteral("Since the last restart. Restart within %1 %2 to stay up to date.")
        .arg(left)
        .arg(left == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

// Both the model and the picture source may be absent, and the frame then shows a symbol. No load
// starts here; the first one waits for showEvent.
OVNDeviceFrame::OVNDeviceFrame(double width, double height, std::optional<QString> modelIdentifier,
                               DeviceKind kind, ModelPictureSource* pictures, QWidget* parent)
    : QWidget(parent)
    , m_width(width)
    , m_height(height)
    , m_model(std::move(modelIdentifier))
    , m_kind(kind)
    , m_pictures(pictures)
{
    // The widget's size is rounded to whole pixels, while painting goes on using the unrounded
    // m_width and m_height.
    setFixedSize(qRound(width), qRound(height));
    if (m_pictures) {
        connect(m_pictures, &ModelPictureSource::changed, this, [this] {
            // A repaint is requested in any case, but a load is considered only while the frame is
            // visible. A hidden frame catches up in showEvent.
            update();
            if (isVisible()) {
                followKey();
            }
        });
    }
    if (m_model) {
        setAccessibleName(*m_model);
    }
}

QString OVNDeviceFrame::symbolName(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::windows:
        return QStringLiteral("pc");
    case DeviceKind::iPhone:
        return QStringLiteral("iphone");
    case DeviceKind::iPad:
        return QStringLiteral("ipad");
    // Macs and unknown kinds share the laptop symbol returned after the switch.
    case DeviceKind::mac:
    case DeviceKind::other:
        break;
    }
    return QStringLiteral("laptopcomputer");
}

double OVNDeviceFrame::symbolSize() const
{
    // Follows the shorter side: a 60 by 40 frame gives a symbol of 18.
    return 0.45 * std::min(m_width, m_height);
}

bool OVNDeviceFrame::showsPicture() const
{
    return m_model && m_pictures && m_pictures->picture(*m_model).has_value();
}

// Joins the model and the source's generation, such as "X#2" for model X at generation 2. A new
// generation therefore counts as a new key and lets the same model load again.
QString OVNDeviceFrame::currentKey() const
{
    return m_model.value_or(QString()) + u'#' +
           QString::number(m_pictures ? m_pictures->generation() : 0);
}

void OVNDeviceFrame::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followKey();
}

void OVNDeviceFrame::followKey()
{
    const QString key = currentKey();
    if (key == m_loadKey) {
        return; // a redraw with the same key starts nothing
    }
    // Stored before the load starts, so a change signal that arrives meanwhile with the same
    // generation does not start a second one.
    m_loadKey = key;
    if (!m_model || !m_pictures) {
        m_load.cancel();
        return;
    }
    // The task captures the source and the model but not the frame. The QPointer turns null if the
    // source is destroyed before the load runs.
    QPointer<ModelPictureSource> pictures = m_pictures;
    const QString model = *m_model;
    m_load.start([pictures, model](CancellationToken cancel) {
        return loadPicture(pictures, model, cancel);
    });
}

// Parameters are taken by value because a coroutine keeps its own copies of them across a
// suspension. Nothing is returned; paintEvent asks the source for the picture.
QCoro::Task<> OVNDeviceFrame::loadPicture(QPointer<ModelPictureSource> pictures, QString model,
                                          CancellationToken cancel)
{
    if (!pictures || cancel.isCancelled()) {
        co_return;
    }
    co_await pictures->load(model, cancel);
}

void OVNDeviceFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, m_width, m_height);
    QPainterPath outline;
    // The half-pixel inset centres the one-pixel border inside the widget: at a width of 40 the
    // path runs from 0.5 to 39.5 and the stroke covers 0 to 40.
    outline.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // The clip rounds the corners of the fill and picture. It is undone before the border is
    // drawn, as it would otherwise cut off the outer half of the line.
    painter.save();
    painter.setClipPath(outline);
    painter.fillRect(frame, OVNColor::surface().resolved());
    std::optional<QImage> picture =
        m_model && m_pictures ? m_pictures->picture(*m_model) : std::nullopt;
    // A null image is treated like a missing picture and falls back to the symbol.
    if (picture && !picture->isNull()) {
        const QRectF room = frame.adjusted(4, 4, -4, -4);
        // Scales to fit without distortion. In a 48 by 48 frame the room is 40 by 40, so a 200 by
        // 100 picture becomes 40 by 20 and is centred.
        QSizeF fitted = QSizeF(picture->size()).scaled(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(room.center());
        painter.drawImage(target, *picture);
    } else {
        const double side = symbolSize();
        const QPixmap symbol =
            OVNSymbols::pixmap(symbolName(m_kind), side, OVNColor::muted().resolved(),
                               QFont::Normal, devicePixelRatioF());
        if (!symbol.isNull()) {
            QRectF target(0, 0, side, side);
            target.moveCenter(frame.center());
            painter.drawPixmap(target.topLeft(), symbol);
        }
    }
    painter.restore();
    painter.setPen(QPen(OVNColor::line().resolved(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

QString OVNManagementTriplet::stateWord(std::optional<bool> on)
{
    if (!on) {
        return QStringLiteral("not known");
    }
    return *on ? QStringLiteral("enrolled") : QStringLiteral("not enrolled");
}

// The two plain bools convert to filled optionals, so only MDM can read "not known".
QString OVNManagementTriplet::accessibleText(bool ovn, std::optional<bool> mdm, bool rmm)
{
    return QStringLiteral("Olvane ") + stateWord(ovn) + QStringLiteral(", MDM ") + stateWord(mdm) +
           QStringLiteral(", RMM ") + stateWord(rmm);
}

OVNManagementTriplet::OVNManagementTriplet(bool ovn, std::optional<bool> mdm, bool rmm, bool card,
                                           QWidget* parent)
    : QWidget(parent)
{
    const double size = card ? 11 : 10.5;
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(3);
    struct Mark
    {
        const char* text;
        bool on;
        std::optional<bool> state;
        QString head;
    };
    // on decides the look and state the tooltip's wording. An unknown MDM is therefore faded like
    // one that is off, but its tooltip says "not known".
    const Mark marks[3] = {
        {"OVN", ovn, ovn, QStringLiteral("OVN \u2014 Olvane \u2014 ")},
        {"MDM", mdm.value_or(false), mdm,
         QStringLiteral("MDM \u2014 mobile device management \u2014 ")},
        {"RMM", rmm, rmm,
         kRemoteMonitoringVendor +
             QStringLiteral(" \u2014 remote monitoring and management \u2014 ")},
    };
    // A local copy, faded for both light and dark so that marks that are off look weaker in either
    // appearance.
    OVNAdaptiveColor faded = OVNColor::muted();
    faded.light.setAlphaF(0.32);
    faded.dark.setAlphaF(0.32);
    for (int i = 0; i < 3; ++i) {
        // A separator goes before each mark but the first, so three marks use separator slots 0
        // and 1.
        if (i > 0) {
            m_separators[i - 1] = new OVNLabel(QStringLiteral("\u00B7"), OVNType::arial(size),
                                               OVNColor::line(), this);
            row->addWidget(m_separators[i - 1], 0, Qt::AlignVCenter);
        }
        const Mark& m = marks[i];
        m_marks[i] =
            new OVNLabel(QString::fromLatin1(m.text),
                         OVNType::arial(size, m.on ? QFont::Bold : QFont::Normal, 0.08 * size),
                         m.on ? OVNColor::ink() : faded, this);
        m_marks[i]->setToolTip(m.head + stateWord(m.state));
        row->addWidget(m_marks[i], 0, Qt::AlignVCenter);
    }
    // One element for assistive technology: the row speaks for its marks.
    setAccessibleName(accessibleText(ovn, mdm, rmm));
    // Has to follow the loop above, since findChildren sees only the labels that already exist.
    for (QLabel* child : findChildren<QLabel*>()) {
        child->setAccessibleName(QString());
        child->setAccessibleDescription(QString());
    }
}

} // namespace olvane
