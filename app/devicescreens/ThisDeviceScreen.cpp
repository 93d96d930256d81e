// The this-device screen: its page switch, the overview's sections and the work it does while
// shown, and the other-device page.
#include "app/devicescreens/ThisDeviceScreen.h"

#include "app/admin/DeviceInfoCards.h"
#include "app/agentlink/AgentManager.h"
#include "app/agentlink/ManagementSurveyStore.h"
#include "app/chatscreens/DeviceMarks.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNProgressTrack.h"
#include "app/design/OVNRoundedPanel.h"
#include "app/design/OVNType.h"
#include "app/devicescreens/DeviceSections.h"
#include "app/devicescreens/ManagementRules.h"
#include "app/devicescreens/ManagementSection.h"
#include "app/devicescreens/ThisDeviceHost.h"
#include "app/monitor/SystemMonitor.h"
#include "app/monitoring/ComplianceService.h"
#include "app/monitoring/LegacyControlMap.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/PlatformDates.h"
#include "base/log/Console.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Empties the layout for a full refill. takeAt hands the item over to the caller, hence the
// delete. The widgets are hidden at once but destroyed later from the event loop, so one that is
// still handling an event is not pulled away under it. It handles widgets placed directly in the
// layout and does not walk nested layouts.
void clearLayout(QVBoxLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Writes both variants with their alpha, so that a colour differing in just one scheme still makes
// two texts differ.
QString colorText(const OVNAdaptiveColor& color)
{
    return color.light.name(QColor::HexArgb) + u'/' + color.dark.name(QColor::HexArgb);
}

/// What a section shows, widget by widget: two sections that give the same read the same.
QStringList shownContent(const QWidget* section)
{
    QStringList content{colorText(OVNColor::ink()) + u'@' +
                        QString::number(int(OVNAppearance::shared().scheme()))};
    // Walks all descendants, in object-tree order, so a widget that was added, removed or moved
    // changes the list. The section itself is not among them; updateInPlace compares its name
    // separately. Click handlers are not compared either: a section that is kept goes on with the
    // handlers it was built with.
    for (const QWidget* widget : section->findChildren<QWidget*>()) {
        // Uses isHidden, not isVisible: a fresh section has not been shown yet, so isVisible would
        // be false throughout it and would make it differ from the old one.
        QString line = QString::fromLatin1(widget->metaObject()->className()) + u'#' +
                       widget->objectName() + u'|' + widget->toolTip() + u'|' +
                       widget->styleSheet() + (widget->isHidden() ? u"|hidden"_s : u"|"_s);
        if (const auto* label = qobject_cast<const QLabel*>(widget)) {
            line += u'|' + label->text();
        }
        // A kind of widget whose look depends on more than its text needs a branch here. Without
        // one, a change in that property goes unnoticed and the old section stays on screen.
        if (const auto* label = qobject_cast<const OVNLabel*>(widget)) {
            line += u'|' + colorText(label->color());
        } else if (const auto* badge = qobject_cast<const OVNBadge*>(widget)) {
            line += u'|' + badge->label() + u'|' + QString::number(int(badge->tone()));
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            line += u'|' + button->text() + (button->isEnabled() ? u"|on"_s : u"|off"_s);
        } else if (const auto* track = qobject_cast<const OVNProgressTrack*>(widget)) {
            // The fraction is written with six significant digits, so a smaller movement of the
            // track does not cause a replacement.
            line += u'|' + QString::number(track->fraction()) + u'|' + colorText(track->color());
        } else if (const auto* icon = qobject_cast<const OVNIconView*>(widget)) {
            line += u'|' + icon->icon().name() + u'|' + QString::number(int(icon->icon().kind())) +
                    u'|' + colorText(icon->color());
        }
        content << line;
    }
    return content;
}

/// Puts `fresh` in the layout in place of what it holds, keeping each old section that reads as
/// its replacement would: rebuilt 1-2 times a second, replaced widgets would lose keyboard focus
/// and clicks pressed on them.
void updateInPlace(QVBoxLayout* layout, const QList<QWidget*>& fresh)
{
    // Sections can be swapped one by one just when both lists have the same names in the same
    // order. The pending banner appearing or going away changes the count, for example, and leads
    // to a full refill.
    bool samePlaces = layout->count() == fresh.size();
    for (qsizetype i = 0; samePlaces && i < fresh.size(); ++i) {
        // widget() is null for a spacer or a nested layout; that also counts as a different
        // arrangement.
        const QWidget* old = layout->itemAt(int(i))->widget();
        samePlaces = old && old->objectName() == fresh[i]->objectName();
    }
    if (!samePlaces) {
        clearLayout(layout);
        for (QWidget* widget : fresh) {
            layout->addWidget(widget);
            // Sections made while the page is on screen must be shown themselves.
            widget->show();
        }
        return;
    }
    for (qsizetype i = 0; i < fresh.size(); ++i) {
        QWidget* old = layout->itemAt(int(i))->widget();
        // The fresh copy has no parent and was never shown, so it can be deleted on the spot. The
        // old widget keeps its place, focus and pressed state.
        if (shownContent(old) == shownContent(fresh[i])) {
            delete fresh[i];
            continue;
        }
        // replaceWidget returns the old layout item, which the caller must delete. It leaves the
        // old widget itself alive and still a child of the page, so that one has to be hidden and
        // disposed of separately.
        delete layout->replaceWidget(old, fresh[i]);
        old->hide();
        old->deleteLater();
        fresh[i]->show();
    }
}

QWidget* badgeView(const DeviceBadge& badge, const QString& name)
{
    auto* view = new OVNBadge(badge.label, badge.tone);
    view->setObjectName(name);
    return view;
}

QList<ComplianceCheck> mergedRows(SystemMonitor* monitor)
{
    // Without a monitor there are no rows, and the compliance card then counts nothing.
    if (!monitor) {
        return {};
    }
    return replacingPlatformChecks(monitor->complianceChecks(), monitor->platformJudged());
}

} // namespace

// The overview.

ThisDeviceOverview::ThisDeviceOverview(ThisDeviceHost& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    setObjectName(u"thisDeviceOverview"_s);
    // The column holds three parts: the sections above, the management card and the sections
    // below. Just the first and last are refilled by rebuild. The management card stays the same
    // object, because its open details and the state of its Level row live in the widget and would
    // be lost with it.
    m_column = pageColumn(this);
    auto* top = new QWidget(this);
    m_sections = new QVBoxLayout(top);
    m_sections->setContentsMargins(0, 0, 0, 0);
    m_sections->setSpacing(24);
    m_column->addWidget(top);
    // Starts as not connected; loadEnrollmentState corrects this once the stored enrolment has
    // been read.
    m_management = new ManagementSection(host, false, this);
    m_column->addWidget(m_management);
    auto* bottom = new QWidget(this);
    bottom->setObjectName(u"bottomSections"_s);
    m_bottom = new QVBoxLayout(bottom);
    m_bottom->setContentsMargins(0, 0, 0, 0);
    m_bottom->setSpacing(24);
    m_column->addWidget(bottom);

    // Goes through scheduleRebuild and not rebuild, so several signals in one turn of the event
    // loop cost one redraw.
    const auto redraw = [this] { scheduleRebuild(); };
    if (SystemMonitor* monitor = host.monitor()) {
        connect(monitor, &SystemMonitor::changed, this, [this, monitor] {
            // The agent's serial comes after the company lists: this computer's rows follow it.
            if (monitor->serialNumber() != m_judgedSerial) {
                refreshPlatformJudged();
            }
            scheduleRebuild();
            followLevelLinkKey();
        });
    }
    if (ComplianceService* compliance = host.complianceService()) {
        connect(compliance, &ComplianceService::isSyncingChanged, this, redraw);
        connect(compliance, &ComplianceService::lastSyncDateChanged, this, redraw);
    }
    CompanyStore& company = host.companyStore();
    // A new list can change which asset is this computer, so the judged checks and the Level-link
    // key are both worked out again.
    connect(&company, &CompanyStore::assetsChanged, this, [this] {
        refreshPlatformJudged();
        scheduleRebuild();
        followLevelLinkKey();
    });
    // The Level-link key depends on the asset list and the agent's mode, not on this list, so it
    // is left alone here.
    connect(&company, &CompanyStore::myDevicesChanged, this, [this] {
        refreshPlatformJudged();
        scheduleRebuild();
    });
    // The agent's mode carries whether Level is installed, which is part of the Level-link key.
    connect(&host.agent(), &AgentManager::modeChanged, this, [this] {
        scheduleRebuild();
        followLevelLinkKey();
    });
    connect(&host.agent(), &AgentManager::complianceActiveChanged, this, redraw);
    connect(&host.surveys(), &ManagementSurveyStore::changed, this, redraw);
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this, redraw);
    // resync posts this notice when it ends, which is how a new enrolment status gets from the
    // store back to the page.
    connect(&host.notice(), &EnrollmentNotice::olvaneEnrollmentDidChange, this,
            [this] { loadEnrollmentState(); });
    // Draws at once from the field defaults, so the page has content before the reads begun in
    // showEvent come back.
    rebuild();
}

ThisDeviceOverview::~ThisDeviceOverview() = default;

// Looked up afresh on each call, since the serial may arrive after the asset list. Until then, or
// without a monitor, the serial is empty.
std::optional<PlatformAsset> ThisDeviceOverview::thisAsset() const
{
    const SystemMonitor* monitor = m_host.monitor();
    return thisComputerAsset(m_host.companyStore().assets(),
                             monitor ? monitor->serialNumber() : QString());
}

std::vector<PlatformAsset> ThisDeviceOverview::otherDevices() const
{
    const std::optional<Me> me = m_host.me();
    const SystemMonitor* monitor = m_host.monitor();
    // An unloaded profile gives no person id, and otherDevicesOf then returns an empty list.
    return otherDevicesOf(m_host.companyStore().assets(), me ? me->id : std::nullopt,
                          monitor ? monitor->serialNumber() : QString());
}

QString ThisDeviceOverview::levelLinkKey() const
{
    const AgentManager::Mode& mode = m_host.agent().mode();
    // The status may be missing even in a running mode, so it is tested before it is read.
    return levelLinkTaskKey(thisAsset(),
                            mode.isRunning() && mode.status && mode.status->level.installed);
}

void ThisDeviceOverview::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt sends a show event each time the page reappears; the first one starts the reads and later
    // ones change nothing.
    if (m_started) {
        return;
    }
    m_started = true;
    loadEnrollmentState();
    readScreenLock(QPointer<ThisDeviceOverview>(this));
    firstComplianceSync(QPointer<ThisDeviceOverview>(this));
    // followLevelLinkKey does nothing until m_started is set, so the first fetch has to be asked
    // for here, after the flag.
    m_levelLinkKey.clear();
    followLevelLinkKey();
}

void ThisDeviceOverview::followLevelLinkKey()
{
    // The signals connected in the constructor can arrive before the page was shown; no request
    // goes out for a page nobody has opened.
    if (!m_started) {
        return;
    }
    // The key is never empty, so a cleared key always starts a run.
    const QString key = levelLinkKey();
    // Monitor changes come often. As long as the key is the same, the fetch already made or under
    // way still answers the right question.
    if (key == m_levelLinkKey) {
        return;
    }
    m_levelLinkKey = key;
    // The asset and the Level flag are read now and handed over by value, so the whole run works
    // from one consistent state even when the lists change meanwhile.
    const std::optional<PlatformAsset> asset = thisAsset();
    const AgentManager::Mode& mode = m_host.agent().mode();
    const bool agentLevel = mode.isRunning() && mode.status && mode.status->level.installed;
    QPointer<ThisDeviceOverview> self(this);
    m_levelLinkTask.start([self, asset, agentLevel](CancellationToken cancel) {
        return fetchLevelLink(self, asset, agentLevel, std::move(cancel));
    });
}

QCoro::Task<> ThisDeviceOverview::fetchLevelLink(QPointer<ThisDeviceOverview> self,
                                                 std::optional<PlatformAsset> asset,
                                                 bool agentLevel, CancellationToken cancel)
{
    // A static coroutine with by-value parameters: its frame owns what it needs and holds the
    // overview through a QPointer. After each co_await the overview may be gone, so self is tested
    // again before it is used.
    if (!self) {
        co_return;
    }
    // Updates the overview's copy and the management card together. It dereferences self without a
    // test, so call it just after one, with no co_await in between.
    const auto setLink = [&self](std::optional<LevelLink> link) {
        self->m_levelLink = link;
        self->m_management->setLevelLink(std::move(link));
    };
    // There is nothing to ask when the platform has no asset for this computer, already gets its
    // data from Level, or when the agent has no Level installed. Clearing the link takes down a
    // warning left from an earlier key.
    if (!asset || asset->sourceLevel || !agentLevel) {
        setLink(std::nullopt);
        co_return;
    }
    const PlatformAPIClient client = self->m_host.makeClient();
    // Taken before the first suspension: the clock belongs to the host, which outlives the screen,
    // so the pointer stays good after the overview is gone.
    Clock* clock = &self->m_host.clock();
    const QString path = u"/assets/"_s + pathSegment(asset->id) + u"/level-link"_s;
    const QueryItems query;
    bool retried = false;
    // Makes two requests at most. If the first answer is not final or fails, it sets retried,
    // waits kLevelLinkRetry and asks again; the second round ends at the retried test whatever it
    // brought.
    while (!cancel.isCancelled()) {
        PlatformResult<LevelLink> answer =
            co_await client.send<LevelLink>(u"GET"_s, path, query, std::nullopt, cancel);
        // A cancelled run must not write its answer, because it belongs to an older key and could
        // overwrite the link for the current one.
        if (!self || cancel.isCancelled()) {
            co_return;
        }
        if (answer) {
            // An answer that is not final is shown as well, while the second request is still to
            // come.
            setLink(answer.value());
            if (levelLinkAnswerIsFinal(answer.value())) {
                co_return;
            }
        } else {
            setLink(std::nullopt);
        }
        if (retried) {
            co_return;
        }
        // The result of the sleep is dropped on purpose: if the wait was cut short by a cancel,
        // the loop condition sees the token and ends the run.
        retried = true;
        (void)co_await clock->sleep(kLevelLinkRetry, cancel, ClockKind::continuous);
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<> ThisDeviceOverview::loadEnrollmentState()
{
    // A member coroutine, so its hidden this pointer does not keep the overview alive. No member
    // may be touched after the awaits until self has been tested.
    QPointer<ThisDeviceOverview> self(this);
    std::shared_ptr<OlvaneAuthService> service = m_host.makeEnrollmentService();
    // Without a service the fields keep their defaults and the page reads "Not enrolled".
    if (!service) {
        co_return;
    }
    AuthResult<std::optional<QString>> stored =
        co_await service->readKeychain(service->enrollmentStatusKey);
    std::optional<QDateTime> requestedAt = co_await service->enrollmentRequestTime();
    const bool credential = co_await service->hasDeviceCredential();
    if (!self) {
        co_return;
    }
    EnrollmentStatus status = EnrollmentStatus::notRequested;
    // A failed read, no stored value and a text that names no known status are all treated as not
    // requested.
    if (stored && stored.value()) {
        status = OlvaneAuthService::enrollmentStatusFromString(*stored.value())
                     .value_or(EnrollmentStatus::notRequested);
    }
    // The fields are set together after the last read, so no redraw can pair a new status with an
    // old credential flag.
    m_enrollment = status;
    m_requestedAt = std::move(requestedAt);
    m_hasDeviceCredential = credential;
    // Needs both a signed-in person and a pending or approved request; a declined one, or signing
    // out, turns it off.
    m_management->setOlvaneConnected(
        m_host.isAuthenticated() &&
        (status == EnrollmentStatus::pending || status == EnrollmentStatus::approved));
    scheduleRebuild();
}

void ThisDeviceOverview::resyncEnrollment()
{
    if (m_syncingEnrollment || !m_host.makeEnrollmentService()) {
        return;
    }
    // Must be set before resync is called: that coroutine clears the flag at its end, and if it
    // finished without suspending, setting the flag afterwards would leave the button stuck in
    // progress.
    m_syncingEnrollment = true;
    scheduleRebuild();
    // The host goes along as a pointer of its own because the sync continues after the overview is
    // closed, when it can no longer be reached through self.
    resync(QPointer<ThisDeviceOverview>(this), &m_host);
}

QCoro::Task<> ThisDeviceOverview::resync(QPointer<ThisDeviceOverview> self, ThisDeviceHost* host)
{
    std::shared_ptr<OlvaneAuthService> service = host->makeEnrollmentService();
    // Fetched ahead of the awaits and owned by the host, so it can be posted to even if the
    // overview is gone by then.
    EnrollmentNotice* notice = &host->notice();
    std::optional<QString> failure;
    PlatformResult<QString> token = co_await host->accessToken();
    // Without a token the sync is skipped and the token's failure is what gets logged.
    if (!token) {
        failure = token.failure().userText();
    } else if (service) {
        AuthResult<EnrollmentStatus> synced =
            co_await service->syncEnrollment(token.value(), std::nullopt, false, {});
        if (!synced) {
            failure = synced.failure().description();
        }
    }
    if (failure) {
        Console::line(u"[ThisDevice] \u26a0\ufe0f enrollment re-sync failed: "_s + *failure);
    }
    // Posted after a failure too, and whether or not the overview still exists: listeners read the
    // stored state again and do not rely on the outcome.
    notice->post();
    if (self) {
        self->m_syncingEnrollment = false;
        self->scheduleRebuild();
    }
}

void ThisDeviceOverview::refreshPlatformJudged()
{
    if (SystemMonitor* monitor = m_host.monitor()) {
        // The serial is recorded before the checks are handed over. If the monitor signals a
        // change during that call, the constructor's handler finds the serials equal and does not
        // come back here.
        m_judgedSerial = monitor->serialNumber();
        monitor->setPlatformJudged(m_host.companyStore().platformJudgedChecks(m_judgedSerial));
    }
}

QCoro::Task<> ThisDeviceOverview::readScreenLock(QPointer<ThisDeviceOverview> self)
{
    if (!self) {
        co_return;
    }
    // Taken while self is known to be alive; the wait that follows may outlast the overview, but
    // not the host.
    ThisDeviceHost* host = &self->m_host;
    const ScreenLockSettings settings = co_await host->readScreenLock();
    if (self) {
        self->m_screenLock = settings;
        self->scheduleRebuild();
    }
}

QCoro::Task<> ThisDeviceOverview::firstComplianceSync(QPointer<ThisDeviceOverview> self)
{
    if (!self) {
        co_return;
    }
    ThisDeviceHost& host = self->m_host;
    ComplianceService* service = host.complianceService();
    SystemMonitor* monitor = host.monitor();
    // Starts a sync just when it can fill an empty card: compliance is active, there are no rows
    // yet and no sync is running. Otherwise the rows that exist stay as they are.
    if (!service || !monitor || !host.agent().complianceActive() ||
        !monitor->complianceChecks().isEmpty() || service->isSyncing()) {
        co_return;
    }
    // Nothing of the overview is used after this wait; the result reaches the page through the
    // signals connected in the constructor.
    co_await service->sync(host.complianceRows());
}

void ThisDeviceOverview::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    // Stays set until the queued redraw runs, so a monitor change and a compliance change in the
    // same turn lead to one rebuild. The zero timer also moves the redraw out of the signal being
    // handled, so a button is not replaced in the middle of its own click. With this as its
    // context, the timer is dropped when the overview is destroyed.
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the redraw, so that a change reported while rebuild runs queues another
        // one and is not lost.
        m_rebuildPending = false;
        rebuild();
    });
}

void ThisDeviceOverview::rebuild()
{
    // Made without a parent, so that a section kept in place is not joined by a hidden twin.
    QList<QWidget*> sections{header(nullptr)};
    // The banner is present just while approval is pending, between the header and the cards.
    if (m_enrollment == EnrollmentStatus::pending) {
        sections << banner(nullptr);
    }
    sections << statCards(nullptr) << securityAndIdentity(nullptr);
    // updateInPlace matches sections by object name, so each needs a stable one; this builder
    // leaves it to the caller.
    sections.last()->setObjectName(u"securityAndIdentity"_s);
    // Takes over the parentless sections: each ends up in the layout or is deleted.
    updateInPlace(m_sections, sections);

    auto* footer = deviceText(u"Kestrel checks this computer every 5 minutes: CPU, memory, "
                              u"disk, network, and security settings. Nothing you type or "
                              u"open."_s,
                              12, QFont::Normal, true, true, nullptr);
    footer->setObjectName(u"footer"_s);
    QWidget* others = otherDevicesCard(nullptr);
    if (others->objectName().isEmpty()) {
        others->setObjectName(u"otherDevices"_s);
    }
    updateInPlace(m_bottom, {others, footer});
    // Sent after both halves are in place, so a listener finds the finished page.
    Q_EMIT rebuilt();
}

QWidget* ThisDeviceOverview::header(QWidget* parent)
{
    SystemMonitor* monitor = m_host.monitor();
    // Without a monitor the model is empty and the device picture is made without one.
    const QString model = monitor ? monitor->modelIdentifier() : QString();
    auto* box = new QWidget(parent);
    box->setObjectName(u"header"_s);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto* pictureBox = new QVBoxLayout;
    pictureBox->setContentsMargins(0, 18, 0, 0);
    pictureBox->addWidget(
        new OVNDeviceFrame(156, 108, model, DeviceKind::mac, m_host.pictures(), box));
    row->addLayout(pictureBox);

    auto* title = new QVBoxLayout;
    title->setSpacing(6);
    title->addWidget(new OVNEyebrow(u"This device"_s, box));
    auto* name = new OVNLabel(m_host.computerName(), OVNType::arial(28, QFont::Bold, -0.56),
                              OVNColor::ink(), box);
    name->setObjectName(u"computerName"_s);
    title->addWidget(name);
    auto* line = deviceText(model + u" \u00b7 "_s + (monitor ? monitor->osVersion() : QString()),
                            14, QFont::Normal, true, false, box);
    line->setObjectName(u"modelLine"_s);
    title->addWidget(line);
    title->addStretch(1);
    row->addLayout(title, 1);

    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    column->setAlignment(Qt::AlignTop | Qt::AlignRight);
    column->addSpacing(24);
    column->addWidget(badgeView(enrollmentBadge(m_enrollment), u"enrollmentBadge"_s), 0,
                      Qt::AlignRight);
    const std::optional<ManagementSurvey>& survey = m_host.surveys().survey();
    const std::optional<PlatformAsset> asset = thisAsset();
    // The same reading of RMM as the management card's sentence: a tool the survey found or
    // Level installed here, or the platform receiving this computer's data from Level.
    const AgentManager::Mode& agentMode = m_host.agent().mode();
    const bool levelHere =
        LevelFacts::of(agentMode.isRunning(), agentMode.status, false).levelInstalled();
    // Either side is enough: the platform's record of the asset, or a tool found on this computer.
    const bool rmm = (asset && asset->sourceLevel) || !rmmNames(survey, levelHere).isEmpty();
    column->addWidget(new OVNManagementTriplet(m_enrollment == EnrollmentStatus::approved,
                                               survey ? survey->enrolment.enrolled : std::nullopt,
                                               rmm, true, box),
                      0, Qt::AlignRight);
    if (agentMode.status && agentMode.status->reporting.actsForCaller == false) {
        // The agent would refuse a check-in from this person: say who may, not offer it.
        auto* others = deviceText(kAgentActsForOthers, 11, QFont::Normal, true, true, box);
        others->setObjectName(u"agentActsForOthers"_s);
        others->setMaximumWidth(260);
        others->setAlignment(Qt::AlignRight);
        column->addWidget(others, 0, Qt::AlignRight);
        // The column has no parent until it is added to the row, so this early exit has to add it
        // as the normal path does. The header then has neither a button nor the line about the
        // credential.
        row->addLayout(column);
        return box;
    }
    const bool sending = monitor && monitor->reportStatus() == SystemMonitor::ReportStatus::sending;
    const HeaderButton header =
        headerButton(m_enrollment, m_hasDeviceCredential, sending, m_syncingEnrollment);
    auto* button = new OVNPrimaryButton(header.label, true, false, box);
    button->setObjectName(u"headerButton"_s);
    QPointer<ThisDeviceOverview> self(this);
    // The action is captured when the button is built, so a click does what its label says even if
    // the state has changed since. If updateInPlace keeps the header, this still fits: the two
    // actions have different labels, so a change of action gives a different text and a new
    // button.
    connect(button, &QAbstractButton::clicked, this, [self, action = header.action] {
        if (!self) {
            return;
        }
        if (action == HeaderAction::checkIn) {
            // Asked for again at the time of the click, as there may be no monitor.
            if (SystemMonitor* m = self->m_host.monitor()) {
                m->reportNow();
            }
        } else {
            self->resyncEnrollment();
        }
    });
    column->addWidget(button, 0, Qt::AlignRight);
    if (waitsForCredential(m_enrollment, m_hasDeviceCredential)) {
        auto* waiting =
            deviceText(u"Waiting for device credential"_s, 11, QFont::Normal, true, false, box);
        waiting->setObjectName(u"waitingForCredential"_s);
        column->addWidget(waiting, 0, Qt::AlignRight);
    }
    row->addLayout(column);
    return box;
}

QWidget* ThisDeviceOverview::banner(QWidget* parent)
{
    auto* panel = new OVNRoundedPanel(OVNColor::warnSoft(), 10, parent);
    panel->setObjectName(u"pendingBanner"_s);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    auto* icon =
        new OVNIconView(OVNIcon::system(u"exclamationmark.triangle"_s), 14, QFont::Normal, panel);
    icon->setColor(OVNColor::warn());
    row->addWidget(icon, 0, Qt::AlignTop);
    // The relative time is worked out while the banner is built, so its wording moves on with each
    // rebuild and not by a timer of its own.
    Clock& clock = m_host.clock();
    auto* text = new OVNLabel(
        pendingBannerText(m_requestedAt,
                          [&clock](const QDateTime& t) { return relativeTimeText(t, clock); }),
        OVNType::arial(13), OVNColor::warn(), panel);
    text->setObjectName(u"bannerText"_s);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return panel;
}

QWidget* ThisDeviceOverview::statCards(QWidget* parent)
{
    SystemMonitor* monitor = m_host.monitor();
    ComplianceService* service = m_host.complianceService();
    Clock& clock = m_host.clock();
    auto* box = new QWidget(parent);
    box->setObjectName(u"statCards"_s);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // This card depends on the agent having compliance active, and a change in that triggers a
    // redraw through the constructor's connection.
    if (m_host.agent().complianceActive()) {
        // The tally and the headline are taken from the same rows, so the card's figure and its
        // sentence cannot describe different checks.
        const QList<ComplianceCheck> rows = mergedRows(monitor);
        const ComplianceTally tally(rows, LegacyControlMap::entries());
        ComplianceCardInputs in = ComplianceCardInputs::of(
            tally, headlineComplianceCheck(rows, LegacyControlMap::entries()));
        // These are the inputs ComplianceCardInputs::of leaves at their defaults; they choose
        // between "Scanning", "No result yet" and "No scan has run yet" when nothing was judged.
        in.syncing = service && service->isSyncing();
        in.loading = monitor && monitor->isComplianceLoading();
        in.browsersFound = monitor && !monitor->installedBrowsers().isEmpty();
        if (service && service->lastSyncDate()) {
            in.lastChecked = relativeTimeText(*service->lastSyncDate(), clock);
        }
        QPointer<ThisDeviceOverview> self(this);
        auto* card = StatCard::of(complianceCard(in), true, [self] {
            if (self) {
                Q_EMIT self->openCompliance();
            }
        });
        card->setObjectName(u"card:COMPLIANCE"_s);
        row->addWidget(card);
    }
    auto* uptime = StatCard::of(uptimeCard(monitor ? monitor->uptimeDays() : 0), false, {});
    uptime->setObjectName(u"card:UPTIME"_s);
    row->addWidget(uptime);
    // "GB free" is what the person can still write: the blocks kept for root are not theirs.
    auto* storage = StatCard::of(
        storageCard(monitor ? monitor->diskTotalBytes() : 0,
                    monitor ? monitor->diskTotalBytes() - monitor->diskAvailableBytes() : 0),
        false, {});
    storage->setObjectName(u"card:STORAGE"_s);
    row->addWidget(storage);
    NetworkCardInputs net;
    if (monitor) {
        net.available = monitor->speedTestAvailable();
        net.running = monitor->isRunningSpeedTest();
        net.error = monitor->speedTestError();
        net.downloadMbps = monitor->speedTestDownloadMbps();
        net.uploadMbps = monitor->speedTestUploadMbps();
        net.latencyMs = monitor->speedTestLatencyMs();
        // lastRun stays empty until a test has been run, and networkCard then leaves out the
        // "tested" part.
        if (monitor->speedTestLastRun()) {
            net.lastRun = relativeTimeText(*monitor->speedTestLastRun(), clock);
        }
    }
    auto* network = StatCard::of(networkCard(net), false, {});
    network->setObjectName(u"card:NETWORK"_s);
    auto* speed = new OVNPrimaryButton(speedTestButtonLabel(net.running, net.available), true,
                                       false, network);
    speed->setObjectName(u"speedTest"_s);
    speed->setEnabled(net.available);
    // The click handler holds the monitor through a QPointer, which becomes null if the monitor is
    // destroyed before the click.
    QPointer<SystemMonitor> watched(monitor);
    connect(speed, &QAbstractButton::clicked, this, [watched] {
        if (watched) {
            watched->runSpeedTest();
        }
    });
    // The button sits inside the card, so its text and enabled state count when updateInPlace
    // compares the stat cards; starting a test therefore replaces the section.
    network->content()->addWidget(speed, 0, Qt::AlignLeft);
    row->addWidget(network);
    return box;
}

QWidget* ThisDeviceOverview::securityAndIdentity(QWidget* parent)
{
    SystemMonitor* monitor = m_host.monitor();
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    auto* security = new OVNCard(box);
    security->setObjectName(u"securityCard"_s);
    security->addWidget(new OVNCardHeader(u"Security"_s, std::nullopt, security));
    // Puts a line above each row, which also separates the first row from the card's header. The
    // object name gives the row a fixed handle, and shownContent includes it in its comparison.
    const auto add = [](OVNCard* card, OVNCardRow* cardRow, const QString& name) {
        card->addWidget(new OVNHairline(card));
        cardRow->setObjectName(name);
        card->addWidget(cardRow);
    };
    add(security,
        new OVNCardRow(u"Disk encryption"_s, QString(), false,
                       badgeView(onOffBadge(monitor && monitor->fileVaultEnabled()), u"badge"_s),
                       security),
        u"row:Disk encryption"_s);
    // The monitor's firewall reading can be absent, so it goes through the optional overload and
    // shows "Not known" in that case. Disk encryption above is a plain yes or no.
    add(security,
        new OVNCardRow(
            u"Firewall"_s, QString(), false,
            badgeView(onOffBadge(monitor ? monitor->firewallEnabled() : std::optional<bool>(false)),
                      u"badge"_s),
            security),
        u"row:Firewall"_s);
    // Holds its default until readScreenLock comes back and schedules a redraw.
    add(security,
        new OVNCardRow(u"Screen lock"_s, QString(), false,
                       badgeView(screenLockBadge(m_screenLock), u"badge"_s), security),
        u"row:Screen lock"_s);
    add(security,
        new OVNCardRow(u"System"_s, monitor ? monitor->osVersion() : QString(), true, nullptr,
                       security),
        u"row:System"_s);
    if (monitor) {
        // There is one row per browser, so a browser installed or updated changes the section's
        // content and gets it replaced.
        for (const InstalledBrowser& browser : monitor->installedBrowsers()) {
            add(security, new OVNCardRow(browser.name, browser.version, true, nullptr, security),
                u"row:"_s + browser.name);
        }
    }
    // Equal stretch gives both cards half of the width; aligning to the top keeps the shorter one
    // at its own height.
    row->addWidget(security, 1, Qt::AlignTop);

    auto* identity = new OVNCard(box);
    identity->setObjectName(u"identityCard"_s);
    identity->addWidget(new OVNCardHeader(u"Identity"_s, std::nullopt, identity));
    add(identity, new OVNCardRow(u"Hostname"_s, m_host.hostName(), true, nullptr, identity),
        u"row:Hostname"_s);
    add(identity,
        new OVNCardRow(u"Serial"_s, monitor ? monitor->serialNumber() : QString(), true, nullptr,
                       identity),
        u"row:Serial"_s);
    add(identity,
        new OVNCardRow(u"Model"_s, monitor ? monitor->modelIdentifier() : QString(), true, nullptr,
                       identity),
        u"row:Model"_s);
    identity->addWidget(new OVNHairline(identity));
    const std::optional<PlatformAsset> asset = thisAsset();
    auto* tagRow = new QWidget(identity);
    auto* tagLayout = new QHBoxLayout(tagRow);
    tagLayout->setContentsMargins(16, 12, 16, 12);
    tagLayout->addWidget(deviceText(u"Asset tag"_s, 13, QFont::Normal, true, false, tagRow));
    tagLayout->addStretch(1);
    // assetTagText gets a pointer into the local asset, or null when there is none. It returns a
    // text of its own, so nothing refers to the local after this call.
    auto* tag = deviceText(
        assetTagText(monitor ? monitor->assetTag() : std::nullopt, asset ? &*asset : nullptr), 13,
        QFont::Normal, true, false, tagRow);
    tag->setObjectName(u"assetTag"_s);
    tagLayout->addWidget(tag);
    identity->addWidget(tagRow);
    row->addWidget(identity, 1, Qt::AlignTop);
    return box;
}

QWidget* ThisDeviceOverview::otherDevicesCard(QWidget* parent)
{
    const std::vector<PlatformAsset> others = otherDevices();
    auto* card = new OVNCard(parent);
    card->setObjectName(u"otherDevicesCard"_s);
    card->addWidget(
        new OVNCardHeader(u"Your other devices"_s, otherDevicesTrailing(others.size()), card));
    card->addWidget(new OVNHairline(card));
    // The explanation takes the place of the rows, and the header has no trailing count, since
    // otherDevicesTrailing returns none for 0.
    if (others.empty()) {
        auto* box = new QWidget(card);
        auto* layout = new QVBoxLayout(box);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* text = deviceText(u"This is the only device assigned to you."_s, 13, QFont::Normal,
                                true, true, box);
        text->setObjectName(u"onlyDevice"_s);
        layout->addWidget(text);
        card->addWidget(box);
        return card;
    }
    Clock& clock = m_host.clock();
    // Captures the clock by reference, which holds for as long as a row may use it because the
    // host's clock outlives the screen.
    const auto relative = [&clock](const QDateTime& t) { return relativeTimeText(t, clock); };
    for (std::size_t i = 0; i < others.size(); ++i) {
        auto* row =
            new OtherDeviceRow(others[i], m_host.pictures(), relative, clock.wallNow(), card);
        QPointer<ThisDeviceOverview> self(this);
        // Copied for the click handler: the vector is local to this method and gone by the time
        // the row is clicked.
        const PlatformAsset asset = others[i];
        connect(row, &OtherDeviceRow::clicked, this, [self, asset] {
            if (self) {
                Q_EMIT self->openOtherDevice(asset);
            }
        });
        card->addWidget(row);
        // Draws lines between the rows but not after the last: three devices get two.
        if (i + 1 < others.size()) {
            card->addWidget(new OVNHairline(card));
        }
    }
    return card;
}

// The other-device page.

OtherDevicePage::OtherDevicePage(const PlatformAsset& asset, ThisDeviceHost& host,
                                 std::function<void()> back, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(u"otherDevicePage"_s);
    QVBoxLayout* column = pageColumn(this);
    // The page's widgets are made as children of the widget that carries the column, not of the
    // page itself.
    QWidget* content = column->parentWidget();
    column->addWidget(backToThisDevice(std::move(back), content), 0, Qt::AlignLeft);

    auto* header = new QWidget(content);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    row->addWidget(new OVNDeviceFrame(108, 78, asset.modelIdentifier.value_or(QString()),
                                      asset.kind(), host.pictures(), header),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto* name = new OVNLabel(assetDisplayName(asset), OVNType::arial(22, QFont::Bold, -0.44),
                              OVNColor::ink(), header);
    name->setObjectName(u"deviceName"_s);
    texts->addWidget(name);
    // Times and the reporting status are worked out once, here. The page has no connections for
    // refreshing them; choosePage builds a new one when a device is selected again.
    Clock& clock = host.clock();
    auto* line = deviceText(
        otherDeviceLine(asset, [&clock](const QDateTime& t) { return relativeTimeText(t, clock); }),
        14, QFont::Normal, true, true, header);
    line->setObjectName(u"deviceLine"_s);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    const AssetStatus status = assetReportingStatus(asset, clock.wallNow());
    row->addWidget(badgeView({status.label, status.tone}, u"reportingBadge"_s), 0, Qt::AlignTop);
    column->addWidget(header);

    column->addWidget(
        new DeviceInfoCards(FleetItem::fromAsset(asset, nullptr, clock.wallNow()), content));
    auto* note = deviceText(otherDeviceNote(asset), 12, QFont::Normal, true, true, content);
    note->setObjectName(u"note"_s);
    column->addWidget(note);
}

// The page switch.

namespace {

/// The compliance page's stand-in until the window gives one.
QWidget* plainCompliancePage(std::function<void()> back, QWidget* parent)
{
    // Used when the window gives no maker or the maker returns null. It still carries the Back
    // button, so the person is not left without a way to the overview.
    auto* page = new QWidget(parent);
    page->setObjectName(u"compliancePlaceholder"_s);
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(backToThisDevice(std::move(back), column->parentWidget()), 0, Qt::AlignLeft);
    return page;
}

} // namespace

ThisDeviceScreen::ThisDeviceScreen(ThisDeviceHost& host, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
{
    setObjectName(u"thisDeviceScreen"_s);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    connect(&host.agent(), &AgentManager::complianceActiveChanged, this, [this] {
        // Compliance was switched off while its page was wanted. Clearing the wish as well as the
        // page keeps it from popping up again by itself when compliance is switched back on.
        if (!m_host.agent().complianceActive() && m_showCompliance) {
            m_showCompliance = false;
            choosePage();
        }
    });
    choosePage();
}

ThisDeviceScreen::~ThisDeviceScreen() = default;

ThisDeviceOverview* ThisDeviceScreen::overview() const
{
    // m_page and m_current are set in the same call of choosePage, so the page kind tells whether
    // the cast applies. Callers get null while another page is up.
    return m_page == Page::overview ? qobject_cast<ThisDeviceOverview*>(m_current.data()) : nullptr;
}

void ThisDeviceScreen::showCompliance(bool show)
{
    // Records the wish just as it came; choosePage decides whether it can be met, and shows the
    // overview when compliance is not active.
    m_showCompliance = show;
    choosePage();
}

void ThisDeviceScreen::selectOtherDevice(std::optional<PlatformAsset> asset)
{
    // Passing none closes the device page. choosePage then goes by m_showCompliance, so the person
    // gets back to the page they would have had without the selection.
    m_selected = std::move(asset);
    choosePage();
}

void ThisDeviceScreen::choosePage()
{
    // A selected device comes before compliance, and compliance needs both the wish and an active
    // agent; otherwise the overview is shown.
    Page next = Page::overview;
    if (m_selected) {
        next = Page::otherDevice;
    } else if (m_showCompliance && m_host.agent().complianceActive()) {
        next = Page::compliance;
    }
    // Keeps the overview or compliance page when it is already up, along with its state. The
    // device page is made anew each time, since the selected asset may be another one.
    if (m_current && next == m_page && next != Page::otherDevice) {
        return;
    }
    // The call often comes from a click inside the old page, such as its Back button. Deleting the
    // page right away would destroy the sender during its own signal, so it is hidden now and
    // deleted once control is back in the event loop.
    if (m_current) {
        m_current->hide();
        m_current->deleteLater();
    }
    m_page = next;
    // The back callbacks are handed to pages and stored there, so they hold the screen through a
    // QPointer and do nothing once it is gone.
    QPointer<ThisDeviceScreen> self(this);
    switch (next) {
    case Page::otherDevice:
        m_current = new OtherDevicePage(
            *m_selected, m_host,
            [self] {
                if (self) {
                    self->selectOtherDevice(std::nullopt);
                }
            },
            this);
        break;
    case Page::compliance: {
        std::function<void()> back = [self] {
            if (self) {
                self->showCompliance(false);
            }
        };
        // The callback is passed by copy, because it is needed a second time if the window returns
        // no page.
        QWidget* page =
            m_host.makeComplianceDetail ? m_host.makeComplianceDetail(this, back) : nullptr;
        m_current = page ? page : plainCompliancePage(back, this);
        break;
    }
    case Page::overview: {
        // A new overview starts with m_started unset, so coming back from another page reads the
        // enrolment and the screen lock again.
        auto* overview = new ThisDeviceOverview(m_host, this);
        connect(overview, &ThisDeviceOverview::openCompliance, this,
                [this] { showCompliance(true); });
        connect(overview, &ThisDeviceOverview::openOtherDevice, this,
                [this](const PlatformAsset& asset) { selectOtherDevice(asset); });
        m_current = overview;
        break;
    }
    }
    m_layout->addWidget(m_current);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    m_current->show();
}

void ThisDeviceScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is resolved for the scheme in force at each paint, not stored.
    painter.fillRect(rect(), OVNColor::surface().resolved());
}

void ThisDeviceScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // One refresh run at a time: a further show event while it is going leaves it alone.
    if (m_keepFresh.isRunning()) {
        return;
    }
    const std::optional<Me> me = m_host.me();
    // The role is read when the run starts and stays fixed for it; without a loaded profile the
    // run starts as for a person who is not an admin.
    const bool admin = me && me->role == u"company-admin"_s;
    // The run captures the store, the client and the flag but not the screen, so it uses nothing
    // that goes away with the widget.
    CompanyStore* store = &m_host.companyStore();
    const PlatformAPIClient client = m_host.makeClient();
    m_keepFresh.start([store, client, admin](CancellationToken cancel) {
        return store->keepFresh(client, admin, std::move(cancel));
    });
}

void ThisDeviceScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Keeps the company's lists from being refreshed for a screen nobody sees; the next show event
    // starts a new run.
    m_keepFresh.cancel();
}

} // namespace olvane
