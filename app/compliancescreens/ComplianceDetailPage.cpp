// The compliance detail page.
#include "app/compliancescreens/ComplianceDetailPage.h"

#include "app/chat/ChatStore.h"
#include "app/compliancescreens/FixMockMenu.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNProgressTrack.h"
#include "app/design/OVNType.h"
#include "app/fixes/ComplianceFixStore.h"
#include "app/monitoring/ComplianceService.h"
#include "app/platform/MyDeviceCompliance.h"
#include "app/platform/PlatformDates.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Builds the compliance page once, then redraws it from its inputs whenever the monitor, the
// compliance service or the fix store signals a change. Each refresh gathers the facts, has
// complianceDetailModel turn them into texts and visibility, and passes the checks to
// rebuildTable, which reuses row widgets by check id. User actions run the other way: a rescan
// starts a detached coroutine, and questions to Kestrel are handed over with the checks as they
// stand at the click. Widgets must exist before the first refresh, so the constructor builds,
// connects and then draws.
constexpr int kResultColumn = 128;

OVNLabel* pageText(const QString& text, double points, QFont::Weight weight,
                   const OVNAdaptiveColor& color, QWidget* parent, double kerning = 0)
{
    auto* label = new OVNLabel(text, OVNType::arial(points, weight, kerning), color, parent);
    label->setWordWrap(true);
    return label;
}

/// A plain panel in one colour, its corners rounded by `radius`; with `topOnly` the bottom
/// corners stay square (the band at the top of a card).
class FilledPanel final : public QWidget
{
public:
    FilledPanel(const OVNAdaptiveColor& color, double radius, QWidget* parent, bool topOnly = false)
        : QWidget(parent)
        , m_color(color)
        , m_radius(radius)
        , m_topOnly(topOnly)
    {}

protected:
    // With m_topOnly the shape reaches m_radius below the widget and the clip cuts that part away.
    // At height 36 and radius 10 the shape is 46 high, so its lower curves start at 36, just
    // outside the visible area.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(rect());
        QRectF shape(rect());
        if (m_topOnly) {
            shape.adjust(0, 0, 0, m_radius);
        }
        QPainterPath path;
        path.addRoundedRect(shape, m_radius, m_radius);
        // The colour is resolved at paint time, so a repaint after a scheme change picks up the
        // new one.
        painter.fillPath(path, m_color.resolved());
    }

private:
    OVNAdaptiveColor m_color;
    double m_radius;
    bool m_topOnly;
};

class PageGround final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), OVNColor::surface().resolved());
    }
};

// The pointer is taken by value because the coroutine frame can outlive the caller, and a store
// that is already gone makes this a no-op.
QCoro::Task<> listFixes(QPointer<ComplianceFixStore> store)
{
    if (store) {
        co_await store->refresh();
    }
}

// Runs detached from rescanTask. The callback is owned by the coroutine frame, but the clock is a
// plain pointer and must be valid for the whole wait.
QCoro::Task<> refreshAgentLater(Clock* clock, std::function<void()> refreshAgent)
{
    co_await clock->sleep(std::chrono::seconds(5), CancellationToken(), ClockKind::continuous);
    // Whether the wait ran out or was cut short, the status is read.
    if (refreshAgent) {
        refreshAgent();
    }
}

// Syncs with the platform first, then asks a running agent to check in, then schedules a status
// read. All that it needs arrives by value, so the page may be destroyed while this is suspended;
// the shared pointer also keeps rows alive across the sync.
QCoro::Task<> rescanTask(QPointer<ComplianceService> service,
                         std::shared_ptr<ComplianceMonitor> rows, std::function<bool()> running,
                         std::function<QCoro::Task<bool>()> checkIn,
                         std::function<void()> refreshAgent, Clock* clock)
{
    if (service) {
        co_await service->sync(rows);
    }
    // Asked only after the sync has finished, so an agent that started or stopped meanwhile is
    // judged by its present state. Without a callback it counts as not running, and the task ends
    // here.
    const bool agentRuns = running && running();
    if (!agentRuns) {
        co_return;
    }
    if (checkIn) {
        const bool accepted = co_await checkIn();
        // The answer doesn't change what follows: the status is read again whether or not the
        // check-in was accepted.
        static_cast<void>(accepted);
    }
    // Not awaited, so the rescan completes without the five-second wait. QCoro starts a task at
    // once and lets it run on after the returned object is dropped.
    refreshAgentLater(clock, std::move(refreshAgent));
}

} // namespace

/// One row of the checks table: the check's title, detail, advice line and fix controls, and
/// its result badge.
class ComplianceDetailPage::CheckRow final : public QWidget
{
public:
    CheckRow(ComplianceDetailPage& page, QWidget* parent)
        : QWidget(parent)
        , m_page(page)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(16);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(3);
        m_title = pageText(QString(), 13, QFont::Bold, OVNColor::ink(), this);
        m_title->setObjectName(u"checkTitle"_s);
        m_detail = pageText(QString(), 12, QFont::Normal, OVNColor::muted(), this);
        m_detail->setObjectName(u"checkDetail"_s);
        m_advice = pageText(QString(), 12, QFont::Bold, OVNColor::muted(), this);
        m_advice->setObjectName(u"checkAdvice"_s);
        texts->addWidget(m_title);
        texts->addWidget(m_detail);
        texts->addWidget(m_advice);
        // An initially empty place below the texts; present() fills it only for rows that show fix
        // controls.
        m_controlsSlot = new QVBoxLayout();
        m_controlsSlot->setContentsMargins(0, 0, 0, 0);
        texts->addLayout(m_controlsSlot);
        row->addLayout(texts, 1);
        auto* result = new QWidget(this);
        // The same fixed width as the RESULT heading in rebuildTable, which keeps the badges lined
        // up under it.
        result->setFixedWidth(kResultColumn);
        auto* resultColumn = new QVBoxLayout(result);
        resultColumn->setContentsMargins(0, 0, 0, 0);
        m_badge = new OVNBadge(QString(), OVNTone::neutral, result);
        m_badge->setObjectName(u"result"_s);
        resultColumn->addWidget(m_badge, 0, Qt::AlignRight | Qt::AlignTop);
        resultColumn->addStretch(1);
        row->addWidget(result, 0, Qt::AlignTop);
    }

    // Brings the row up to date on each refresh. The fix controls are removed, replaced, updated
    // in place or created, depending on the model and on which fix the existing controls were
    // built for. showsControls is set only when the model has a fix, so the fix can be
    // dereferenced after the first test.
    void present(const ComplianceRowModel& model)
    {
        m_title->setText(model.check.title);
        m_detail->setText(model.check.detail);
        m_advice->setText(model.advice.value_or(QString()));
        m_advice->setVisible(model.advice.has_value());
        m_badge->setLabel(model.result.label);
        m_badge->setTone(model.result.tone);
        if (!model.showsControls || !m_page.m_inputs.fixStore) {
            delete m_controls;
            return;
        }
        // Controls belong to one fix. If the row's fix changes from one fix_id to another, the old
        // controls are deleted, which clears the QPointer, and the code falls through to build new
        // ones.
        if (m_controls && m_controls->property("fixID").toString() != model.fix->fix_id) {
            delete m_controls;
        }
        if (m_controls) {
            // Updating rather than recreating keeps whatever the controls have open while the page
            // refreshes around them.
            m_controls->setState(model.check, *model.fix, model.phase);
            return;
        }
        ComplianceFixControls::Setup setup;
        QPointer<ComplianceDetailPage> page(&m_page);
        const QString checkID = model.check.id;
        // Captures the check's id and a guarded page pointer instead of the model, which may be
        // out of date by the time of the tap. If the page, the check or its fix has gone by then,
        // nothing is sent.
        setup.askKestrel = [page, checkID](QString code) {
            if (!page || !page->m_inputs.fixStore) {
                return;
            }
            // The row as drawn now: its check and fix at the moment of the tap.
            for (const ComplianceCheck& check : page->checks()) {
                if (check.id == checkID) {
                    const ComplianceRowModel row = complianceRowModel(
                        check, page->m_inputs.fixStore->fixes, page->m_inputs.fixStore->phases,
                        page->m_inputs.ruleByCheckID, page->m_inputs.legacy);
                    if (row.fix) {
                        page->askKestrelAboutFix(check, *row.fix, code);
                    }
                    return;
                }
            }
        };
        setup.reasons = m_page.m_inputs.reasons;
        setup.panels = m_page.m_inputs.panels;
        m_controls = new ComplianceFixControls(model.check, *model.fix, model.phase,
                                               *m_page.m_inputs.fixStore, std::move(setup), this);
        // Records which fix these controls were built for; the comparison at the next present()
        // reads this property.
        m_controls->setProperty("fixID", model.fix->fix_id);
        m_controlsSlot->addWidget(m_controls);
    }

    // Null while the row shows no fix controls.
    ComplianceFixControls* controls() const { return m_controls; }
    OVNBadge* badge() const { return m_badge; }

private:
    // A plain reference is enough because rows are created beneath the page's own widgets and so
    // are destroyed with it.
    ComplianceDetailPage& m_page;
    OVNLabel* m_title;
    OVNLabel* m_detail;
    OVNLabel* m_advice;
    QVBoxLayout* m_controlsSlot;
    QPointer<ComplianceFixControls> m_controls;
    OVNBadge* m_badge;
};

// Inputs that are null or empty are skipped, so the page also works without a monitor, service or
// fix store. The connections use the page as context and end with it. The closing refresh draws
// the initial state, since no signal may arrive for some time.
ComplianceDetailPage::ComplianceDetailPage(ComplianceDetailInputs inputs, QWidget* parent)
    : QScrollArea(parent)
    , m_inputs(std::move(inputs))
{
    build();
    if (m_inputs.followMonitor) {
        m_inputs.followMonitor(this, [this] { refresh(); });
    }
    if (m_inputs.complianceService) {
        ComplianceService* service = m_inputs.complianceService;
        connect(service, &ComplianceService::isSyncingChanged, this,
                &ComplianceDetailPage::refresh);
        connect(service, &ComplianceService::lastSyncDateChanged, this,
                &ComplianceDetailPage::refresh);
        connect(service, &ComplianceService::syncErrorChanged, this,
                &ComplianceDetailPage::refresh);
    }
    if (m_inputs.fixStore) {
        connect(m_inputs.fixStore, &ComplianceFixStore::changed, this,
                &ComplianceDetailPage::refresh);
    }
    refresh();
}

ComplianceDetailPage::ComplianceDetailPage(OlvaneApp& app, ChatStore& chat, QWidget* parent)
    : ComplianceDetailPage(ComplianceDetailInputs::live(app, &chat), parent)
{}

ComplianceDetailPage::~ComplianceDetailPage() = default;

// Creates the fixed frame of the page with empty texts; refresh() fills them in. The table isn't
// built here, only the slot it goes into.
void ComplianceDetailPage::build()
{
    setObjectName(u"complianceDetail"_s);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* page = new PageGround(this);
    m_column = new QVBoxLayout(page);
    m_column->setContentsMargins(40, 32, 40, 32);
    m_column->setSpacing(24);

    // Top bar.
    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    m_back = new QPushButton(u"\u2190 This device"_s, page);
    m_back->setObjectName(u"back"_s);
    m_back->setFlat(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFont(OVNType::arial(12.5, QFont::Bold));
    // A style sheet stores the colour as text and can't follow the scheme by itself, so this runs
    // once now and again at each scheme change. The button is the connection's context, so the
    // captured pointer isn't used after it is destroyed.
    const auto backColor = [back = m_back] {
        back->setStyleSheet(u"QPushButton { border: none; padding: 0; background: transparent; "
                            u"color: "_s +
                            OVNColor::muted().resolved().name() + u"; }"_s);
    };
    backColor();
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, m_back, backColor);
    connect(m_back, &QPushButton::clicked, this, &ComplianceDetailPage::backRequested);
    bar->addWidget(m_back);
    bar->addStretch(1);
    // The menu works on the fix store by reference, so it exists only when there is one.
    if (m_inputs.fixStore) {
        m_mockMenu = new FixMockMenu(*m_inputs.fixStore, page);
        bar->addWidget(m_mockMenu);
    }
    m_scan = new OVNGhostButton(u"Scan again"_s, true, page);
    m_scan->setObjectName(u"scan"_s);
    connect(m_scan, &QAbstractButton::clicked, this, &ComplianceDetailPage::rescan);
    bar->addWidget(m_scan);
    m_ask = new OVNPrimaryButton(u"Ask Kestrel about this"_s, true, false, page);
    m_ask->setObjectName(u"askKestrel"_s);
    connect(m_ask, &QAbstractButton::clicked, this, &ComplianceDetailPage::askKestrelAboutResults);
    bar->addWidget(m_ask);
    m_column->addLayout(bar);

    // Header.
    auto* header = new QVBoxLayout();
    header->setSpacing(8);
    header->addWidget(new OVNEyebrow(u"Compliance"_s, page));
    auto* titleRow = new QHBoxLayout();
    m_title = pageText(QString(), 26, QFont::Bold, OVNColor::ink(), page, -0.52);
    m_title->setObjectName(u"title"_s);
    titleRow->addWidget(m_title, 1, Qt::AlignBottom);
    m_badge = new OVNBadge(QString(), OVNTone::neutral, page);
    m_badge->setObjectName(u"badge"_s);
    titleRow->addWidget(m_badge, 0, Qt::AlignBottom);
    header->addLayout(titleRow);
    m_subtitle = pageText(QString(), 13, QFont::Normal, OVNColor::muted(), page);
    m_subtitle->setObjectName(u"subtitle"_s);
    header->addWidget(m_subtitle);
    m_column->addLayout(header);

    m_track = new OVNProgressTrack(0, OVNColor::coral(), page);
    m_track->setObjectName(u"track"_s);
    m_column->addWidget(m_track);

    // The callout of the row that most needs attention.
    m_callout = new FilledPanel(OVNColor::warnSoft(), 10, page);
    m_callout->setObjectName(u"callout"_s);
    auto* calloutColumn = new QVBoxLayout(m_callout);
    calloutColumn->setContentsMargins(16, 16, 16, 16);
    calloutColumn->setSpacing(6);
    m_calloutTitle = pageText(QString(), 13, QFont::Bold, OVNColor::warn(), m_callout);
    m_calloutDetail = pageText(QString(), 13, QFont::Normal, OVNColor::warn(), m_callout);
    calloutColumn->addWidget(m_calloutTitle);
    calloutColumn->addWidget(m_calloutDetail);
    m_column->addWidget(m_callout);

    // A permanent container holds the table's position between the callout and the closing note
    // while rebuildTable swaps the card inside it.
    m_tableSlot = new QWidget(page);
    auto* slot = new QVBoxLayout(m_tableSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(m_tableSlot);

    m_column->addWidget(pageText(u"Nothing is blocked while a check fails. Your admin sees the "
                                 u"same list, and it clears here as soon as the setting changes."_s,
                                 12, QFont::Normal, OVNColor::muted(), page));
    m_column->addStretch(1);
    // The layout has to be in place before this call, and the scroll area takes ownership of the
    // page.
    setWidget(page);
    // setWidget() switches automatic background filling on, so turning it off only works
    // afterwards. PageGround paints the surface colour itself.
    page->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

// Reads both lists anew at each call, with a missing callback counting as an empty list. Drawing,
// the row buttons and the chat handoff all go through here, so they agree on which rows exist.
QList<ComplianceCheck> ComplianceDetailPage::checks() const
{
    const QList<ComplianceCheck> local =
        m_inputs.localChecks ? m_inputs.localChecks() : QList<ComplianceCheck>();
    const QList<ComplianceCheck> judged =
        m_inputs.platformJudged ? m_inputs.platformJudged() : QList<ComplianceCheck>();
    return replacingPlatformChecks(local, judged);
}

// The single redraw path behind every connected signal. It recomputes the whole model rather than
// tracking what changed, so signals may arrive in any order or repeat without harm.
void ComplianceDetailPage::refresh()
{
    ComplianceDetailFacts facts;
    facts.checks = checks();
    facts.isComplianceLoading = m_inputs.isComplianceLoading && m_inputs.isComplianceLoading();
    if (ComplianceService* service = m_inputs.complianceService) {
        facts.isSyncing = service->isSyncing();
        facts.syncError = service->syncError();
        if (const std::optional<QDateTime> last = service->lastSyncDate()) {
            // The clock is dereferenced here, so it must be set whenever a service with a last
            // sync date is.
            facts.checkedAgo = relativeTimeText(*last, *m_inputs.clock);
        }
    }
    m_model = complianceDetailModel(facts, m_inputs.legacy);

    m_scan->setText(m_model.scanLabel);
    m_scan->setEnabled(m_model.scanEnabled);
    m_ask->setEnabled(m_model.askEnabled);
    m_ask->setToolTip(m_model.askToolTip);
    m_title->setText(m_model.title);
    m_badge->setVisible(m_model.badge.has_value());
    if (m_model.badge) {
        m_badge->setLabel(m_model.badge->label);
        m_badge->setTone(m_model.badge->tone);
    }
    m_subtitle->setText(m_model.subtitle);
    // An absent fraction hides the track, while a fraction of 0 shows it empty.
    m_track->setVisible(m_model.trackFraction.has_value());
    m_track->setFraction(m_model.trackFraction.value_or(0));
    m_callout->setVisible(m_model.callout.has_value());
    if (m_model.callout) {
        m_calloutTitle->setText(m_model.callout->title);
        m_calloutDetail->setText(m_model.callout->detail);
    }
    rebuildTable(m_model.showsTable ? facts.checks : QList<ComplianceCheck>());
    m_tableSlot->setVisible(m_model.showsTable);
}

// Replaces the card only when the ids or their order differ, then presents every row either way. A
// change of status alone therefore leaves the widgets in place. The ids must be unique, because
// m_rows holds one row for each.
void ComplianceDetailPage::rebuildTable(const QList<ComplianceCheck>& checks)
{
    const QHash<QString, ComplianceFix> fixes =
        m_inputs.fixStore ? m_inputs.fixStore->fixes : QHash<QString, ComplianceFix>();
    const QHash<QString, FixPhase> phases =
        m_inputs.fixStore ? m_inputs.fixStore->phases : QHash<QString, FixPhase>();
    QList<QString> order;
    for (const ComplianceCheck& check : checks) {
        order.append(check.id);
    }
    // The second test covers the first call with no checks: the order then equals the empty
    // m_rowOrder, but there is no card yet.
    if (order != m_rowOrder || !m_table) {
        // A new list: a new card, keeping the rows that stay (and the windows their controls
        // have open).
        auto* card = new OVNCard(m_tableSlot);
        card->setObjectName(u"checks"_s);
        auto* head = new FilledPanel(OVNColor::canvas(), 10, card, true);
        auto* headRow = new QHBoxLayout(head);
        headRow->setContentsMargins(16, 10, 16, 10);
        headRow->setSpacing(16);
        headRow->addWidget(new OVNLabel(u"CHECK"_s, OVNType::arial(10.5, QFont::Normal, 1.26),
                                        OVNColor::muted(), head),
                           1);
        auto* result = new OVNLabel(u"RESULT"_s, OVNType::arial(10.5, QFont::Normal, 1.26),
                                    OVNColor::muted(), head);
        result->setFixedWidth(kResultColumn);
        result->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        headRow->addWidget(result);
        card->addWidget(head);
        QHash<QString, CheckRow*> kept;
        for (const QString& id : order) {
            card->addWidget(new OVNHairline(card));
            // Taking a reused row out of m_rows leaves only the outdated ones behind. Going from
            // rows a, b to b, c takes b, creates c and leaves a for deletion below.
            CheckRow* row = m_rows.take(id);
            if (row == nullptr) {
                row = new CheckRow(*this, card);
            }
            row->setObjectName(u"row:"_s + id);
            card->addWidget(row);
            kept.insert(id, row);
        }
        // Outdated rows go before the old card, which would otherwise delete them as its children
        // and leave these pointers dangling. Reused rows must already sit in the new card by the
        // time the old one is deleted.
        qDeleteAll(m_rows);
        m_rows = kept;
        delete m_table;
        m_table = card;
        m_tableSlot->layout()->addWidget(card);
        m_rowOrder = order;
    }
    for (const ComplianceCheck& check : checks) {
        // The lookup can't miss: either the order was unchanged or the block above has just made a
        // row for each id.
        m_rows.value(check.id)->present(
            complianceRowModel(check, fixes, phases, m_inputs.ruleByCheckID, m_inputs.legacy));
    }
}

// Null both for an unknown check and for a row without fix controls.
ComplianceFixControls* ComplianceDetailPage::fixControls(const QString& checkID) const
{
    CheckRow* row = m_rows.value(checkID);
    return row ? row->controls() : nullptr;
}

OVNBadge* ComplianceDetailPage::resultBadge(const QString& checkID) const
{
    CheckRow* row = m_rows.value(checkID);
    return row ? row->badge() : nullptr;
}

// Lists the fixes again each time the app itself shows the page. Spontaneous events come from the
// window system, such as restoring a minimised window, and don't trigger a new listing.
void ComplianceDetailPage::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    if (!event->spontaneous()) {
        listFixes(m_inputs.fixStore);
    }
}

// Returns at once and passes copies of the inputs to the coroutine. Progress comes back through
// the service's signals, which refresh the page and disable the scan button while a sync runs.
void ComplianceDetailPage::rescan()
{
    rescanTask(m_inputs.complianceService, m_inputs.rows, m_inputs.agentRunning,
               m_inputs.checkInAndRunChecks, m_inputs.refreshAgent, m_inputs.clock);
}

// Assembled anew for each question, so both kinds of handoff get the same set of parts.
ComplianceHandoffParts ComplianceDetailPage::handoffParts() const
{
    ComplianceHandoffParts parts;
    parts.chat = m_inputs.chat;
    parts.fixStore = m_inputs.fixStore;
    parts.showChat = m_inputs.showChat;
    parts.makeClient = m_inputs.makeClient;
    parts.reasons = fixReasonWords(m_inputs.reasons);
    return parts;
}

void ComplianceDetailPage::askKestrelAboutResults()
{
    const std::optional<QDateTime> lastSync =
        m_inputs.complianceService ? m_inputs.complianceService->lastSyncDate() : std::nullopt;
    // The qualified name is needed because the member function of the same name hides the free
    // one. The checks are read again here instead of being taken from the last drawn model.
    olvane::askKestrelAboutResults(handoffParts(), checks(), lastSync);
}

// Called from a row's fix controls, which have already looked up the current check and fix; this
// only adds the shared handoff parts.
void ComplianceDetailPage::askKestrelAboutFix(const ComplianceCheck& check,
                                              const ComplianceFix& fix, const QString& code)
{
    olvane::askKestrelAboutFix(handoffParts(), check, fix, code);
}

} // namespace olvane
