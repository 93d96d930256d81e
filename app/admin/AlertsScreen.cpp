// AlertsScreen: the main window's inbox: the filter pills, headline and cards beside the
// selected alert's detail, with loading, focus requests, read marks, decisions and links.
#include "app/admin/AlertsScreen.h"

#include "app/admin/AlertCard.h"
#include "app/admin/AlertDetailView.h"
#include "app/agentlink/AgentManager.h"
#include "app/core/OlvaneApp.h"
#include "app/core/PlatformSession.h"
#include "app/core/ScreenRouter.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNPaint.h"
#include "app/design/OVNType.h"
#include "app/platform/AlertsStore.h"
#include "app/platform/CompanyStore.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Shared by the list's fixed width and by paintEvent(), which draws the divider at x = 416, in the
// one-wide gap the row leaves after the list. A change here moves both together.
constexpr int kListWidth = 416;

QFont pillFont()
{
    return OVNType::arial(12.5, QFont::Bold);
}

/// Removes a layout's items; their widgets go once the current event is over, since one of them
/// may be the card whose click is being handled.
void clearAlertsLayout(QLayout* layout)
{
    // takeAt() hands the item over, so it is deleted here, but deleting an item does not delete
    // its widget. Hiding takes the widget off the page at once, as it lives on until deleteLater()
    // runs. A nested layout is emptied first, and a spacer has neither widget nor inner items to
    // see to.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearAlertsLayout(inner);
        }
        delete item;
    }
}

} // namespace

// The active state is given at construction; when it changes, rebuild() puts a new pill in the old
// one's place.
FilterPill::FilterPill(const QString& label, bool isActive, QWidget* parent)
    : QAbstractButton(parent)
    , m_active(isActive)
{
    setText(label);
    setFont(pillFont());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FilterPill::sizeHint() const
{
    // Rounded up so that a fractional text width is not cut off: a text 40.3 wide gives 16 + 40.3
    // + 16 = 72.3, so 73. The extra 1 in the height is the row paintEvent() leaves for the shadow.
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(16 + metrics.horizontalAdvance(text()) + 16)),
            static_cast<int>(std::ceil(7 + metrics.height() + 7)) + 1};
}

void FilterPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The lowest point row is kept for the shadow.
    const QRectF capsule(0, 0, width(), height() - 1);
    // Only the active pill has a capsule. Its shadow is drawn first and one lower, so the surface
    // then covers all of it but the bottom edge.
    if (m_active) {
        OVNPaint::capsule(painter, capsule.translated(0, 1), QColor(0, 0, 0, 26));
        OVNPaint::capsule(painter, capsule, OVNColor::surface().resolved());
    }
    painter.setFont(font());
    painter.setPen(m_active ? OVNColor::ink().resolved() : OVNColor::muted().resolved());
    painter.drawText(capsule, Qt::AlignCenter, text());
}

// The store, the clock and makeClient are used without a check and must be set. The company store,
// session, router, registrationId and serial may be left out; what depends on them then stays
// empty or does nothing.
AlertsScreen::AlertsScreen(Environment environment, QWidget* parent)
    : QWidget(parent)
    , m_env(std::move(environment))
{
    setObjectName(u"alerts"_s);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* list = new QWidget(this);
    list->setObjectName(u"alertsList"_s);
    list->setFixedWidth(kListWidth);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);

    auto* header = new QVBoxLayout();
    header->setContentsMargins(20, 32, 20, 16);
    header->setSpacing(6);
    header->addWidget(new OVNEyebrow(u"Notifications"_s, list));
    m_summary =
        new OVNLabel(QString(), OVNType::arial(28, QFont::Bold, -0.56), OVNColor::ink(), list);
    m_summary->setObjectName(u"summary"_s);
    m_summary->setWordWrap(true);
    header->addWidget(m_summary);
    listColumn->addLayout(header);

    auto* pills = new QHBoxLayout();
    pills->setContentsMargins(20, 0, 20, 16);
    pills->setSpacing(0);
    // m_pills is filled in the order of kAlertFilters, and rebuild() finds each pill's filter by
    // that same index.
    for (const AlertFilter filter : kAlertFilters) {
        auto* pill = new FilterPill(toString(filter), filter == m_filter, list);
        connect(pill, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
        m_pills.append(pill);
        pills->addWidget(pill);
    }
    pills->addStretch(1);
    listColumn->addLayout(pills);

    m_listScroll = new QScrollArea(list);
    m_listScroll->setObjectName(u"alertsScroll"_s);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Made without a parent because setWidget() below takes ownership of it.
    m_listPage = new QWidget();
    m_listColumn = new QVBoxLayout(m_listPage);
    m_listColumn->setContentsMargins(20, 0, 20, 16);
    m_listColumn->setSpacing(12);
    m_listScroll->setWidget(m_listPage);
    // Has to come after setWidget(), which turns the page's background filling on. With page and
    // viewport unfilled, the surface colour from paintEvent() shows behind the cards.
    m_listPage->setAutoFillBackground(false);
    m_listScroll->viewport()->setAutoFillBackground(false);
    listColumn->addWidget(m_listScroll, 1);
    row->addWidget(list);

    // The divider is painted by the screen in this gap.
    row->addSpacing(1);

    m_detailPane = new QWidget(this);
    m_detailPane->setObjectName(u"alertsDetailPane"_s);
    m_detailStack = new QVBoxLayout(m_detailPane);
    m_detailStack->setContentsMargins(0, 0, 0, 0);
    m_detailStack->setSpacing(0);
    row->addWidget(m_detailPane, 1);

    // Every store change redraws what it touches; the screen keeps no copy of its own.
    AlertsStore* store = m_env.store;
    // Several of these signals in a row cost little: rebuildList() and rebuildDetail() compare
    // their new models with what is shown and return early when nothing differs.
    for (auto signal : {&AlertsStore::notificationsChanged, &AlertsStore::countsChanged,
                        &AlertsStore::isLoadingChanged, &AlertsStore::loadErrorChanged,
                        &AlertsStore::decidingChanged}) {
        connect(store, signal, this, &AlertsScreen::rebuild);
    }
    // The assets and the loaded flag decide where an alert leads and whether that is settled, so
    // the open button can change although the alert itself did not.
    if (m_env.companyStore) {
        connect(m_env.companyStore, &CompanyStore::assetsChanged, this, &AlertsScreen::rebuild);
        connect(m_env.companyStore, &CompanyStore::hasLoadedChanged, this, &AlertsScreen::rebuild);
    }
    // The signed-in person's role decides whether the detail offers the decision buttons.
    if (m_env.session) {
        connect(m_env.session, &PlatformSession::changed, this, &AlertsScreen::rebuild);
    }
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this, [this] {
        // Colours are read when drawn; the views are rebuilt so every piece is drawn again.
        rebuild();
        update();
    });
    // Shows what the store already holds; loading waits for the first showEvent().
    rebuild();
}

AlertsScreen::~AlertsScreen() = default;

// The environment keeps pointers to the stores, the session and the router, and its functions
// capture the app by reference, so both the app and the company store must outlive the screen.
AlertsScreen* AlertsScreen::inWindow(OlvaneApp& app, CompanyStore& company, QWidget* parent)
{
    Environment environment;
    environment.store = &app.alertsStore();
    environment.companyStore = &company;
    environment.session = &app.platformSession();
    environment.router = &app.router();
    environment.makeClient = [&app] { return app.makeClient(); };
    environment.registrationId = [&app]() -> std::optional<QString> {
        // Only an AgentManager has an id to give here; with any other agent the cast gives null
        // and the answer is empty. The lookup happens when the function is called, not while the
        // environment is put together.
        if (const auto* manager = dynamic_cast<const AgentManager*>(&app.agent())) {
            return manager->deviceID();
        }
        return std::nullopt;
    };
    environment.serial = [&app] { return thisMacSerial(app); };
    environment.webBase = webBaseURL();
    environment.clock = app.clock();
    return new AlertsScreen(std::move(environment), parent);
}

PlatformAPIClient AlertsScreen::client() const
{
    return m_env.makeClient();
}

void AlertsScreen::setFilter(AlertFilter filter)
{
    m_filter = filter;
    rebuild();
}

std::vector<PlatformNotification> AlertsScreen::visibleAlerts() const
{
    return filteredAlerts(m_env.store->notifications(), m_filter);
}

// Searches the whole store and not visibleAlerts(), so the detail stays open when a filter hides
// the selected card.
std::optional<PlatformNotification> AlertsScreen::selectedAlert() const
{
    // Qualified because the plain name would find this member function instead of the free one.
    return olvane::selectedAlert(m_env.store->notifications(), m_selectedID);
}

// Gathers its facts anew on each call, so the answer follows the company list, the session and the
// registration id as they are now. A missing store or session leaves its fields at their defaults.
NotificationDestination::Value AlertsScreen::destinationOf(const PlatformNotification& alert) const
{
    AlertsPlace place;
    if (m_env.companyStore) {
        place.assets = m_env.companyStore->assets();
        place.companyLoaded = m_env.companyStore->hasLoaded();
    }
    if (m_env.session) {
        place.me = m_env.session->me();
    }
    place.serial = m_env.serial ? m_env.serial() : QString();
    place.thisMacRequestId = m_thisMacRequestId;
    place.webBase = m_env.webBase;
    return destination(alert, place);
}

QList<AlertCard*> AlertsScreen::cards() const
{
    QList<AlertCard*> shown;
    for (int i = 0; i < m_listColumn->count(); ++i) {
        // The column also holds spacers and the state block. A spacer's widget() is null, which
        // qobject_cast passes on as null, so only cards are kept, in the order shown.
        if (auto* card = qobject_cast<AlertCard*>(m_listColumn->itemAt(i)->widget())) {
            shown.append(card);
        }
    }
    return shown;
}

// The one way from changed state to the screen: callers set a field, then call this. Pills, list
// and detail each replace only what differs, so an extra call does no harm.
void AlertsScreen::rebuild()
{
    m_summary->setText(summaryText(m_env.store->counts().unread));
    for (qsizetype i = 0; i < m_pills.size(); ++i) {
        FilterPill* old = m_pills[i];
        const AlertFilter filter = kAlertFilters[static_cast<std::size_t>(i)];
        // Going from one filter to another replaces two pills, the one that was active and the one
        // that is now.
        if (old->isActive() == (filter == m_filter)) {
            continue;
        }
        auto* pill = new FilterPill(toString(filter), filter == m_filter, old->parentWidget());
        connect(pill, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
        // The pills sit in a row inside the list's column, so the search must go into nested
        // layouts. replaceWidget() returns the old layout item, which is deleted here; the pill
        // itself goes later, since its own click may have led to this call.
        delete old->parentWidget()->layout()->replaceWidget(old, pill, Qt::FindChildrenRecursively);
        old->hide();
        old->deleteLater();
        m_pills[i] = pill;
    }
    rebuildList();
    rebuildDetail();
}

void AlertsScreen::rebuildList()
{
    const std::vector<PlatformNotification> alerts = visibleAlerts();
    std::vector<std::pair<QString, AlertCardModel>> models;
    for (const PlatformNotification& alert : alerts) {
        // Being selected is part of the card's model, so a new selection counts as a change and
        // the list is built again.
        const bool isSelected = m_selectedID && alert.id == *m_selectedID;
        models.emplace_back(alert.id, alertCardModel(alert, isSelected, *m_env.clock));
    }
    // Given both the whole store and the filtered list, so an inbox with nothing in it can be told
    // from a filter that matches nothing.
    const AlertsStateBlock shownBlock =
        stateBlock(m_env.store->isLoading(), !m_env.store->notifications().empty(),
                   m_env.store->loadError(), alerts.empty());
    // m_listBuilt makes the first call build even when there are no cards and the models equal the
    // empty start value. The relative times are part of the models too, so cards can be replaced
    // merely because time has passed.
    if (m_listBuilt && models == m_builtCards && shownBlock == m_block) {
        return;
    }
    m_listBuilt = true;
    m_builtCards = models;
    m_block = shownBlock;

    QScrollBar* bar = m_listScroll->verticalScrollBar();
    // Read before the cards go, since the emptied page would shrink the bar's range and pull its
    // value down.
    const int scrolled = bar->value();
    clearAlertsLayout(m_listColumn);
    for (const auto& [id, model] : models) {
        auto* card = new AlertCard(id, model, m_listPage);
        // The click comes after this function has returned and the local models are gone, so the
        // lambda holds its own copy of the id.
        const QString cardId = id;
        connect(card, &AlertCard::clicked, this, [this, cardId] { select(cardId); });
        m_listColumn->addWidget(card);
    }
    switch (m_block.kind) {
    case AlertsStateBlock::Kind::nothing:
        break;
    case AlertsStateBlock::Kind::loading: {
        m_listColumn->addSpacing(40 - m_listColumn->spacing());
        auto* progress = new QProgressBar(m_listPage);
        progress->setObjectName(u"loading"_s);
        // A range from 0 to 0 makes the bar a busy indicator, with no share done to show.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedSize(120, 6);
        m_listColumn->addWidget(progress, 0, Qt::AlignHCenter);
        break;
    }
    // An error and an empty list share one layout; only the title and text from stateBlock()
    // differ.
    case AlertsStateBlock::Kind::error:
    case AlertsStateBlock::Kind::empty: {
        auto* block = new QWidget(m_listPage);
        block->setObjectName(u"stateBlock"_s);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(0, 40, 0, 0);
        column->setSpacing(8);
        auto* title =
            new OVNLabel(m_block.title, OVNType::arial(14, QFont::Bold), OVNColor::ink(), block);
        title->setAlignment(Qt::AlignHCenter);
        title->setObjectName(u"stateTitle"_s);
        auto* text = new OVNLabel(m_block.text, OVNType::arial(13), OVNColor::muted(), block);
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        text->setObjectName(u"stateText"_s);
        column->addWidget(title);
        column->addWidget(text);
        m_listColumn->addWidget(block);
        break;
    }
    }
    // Takes up the spare height, so that a few cards stay at the top instead of spreading down the
    // page.
    m_listColumn->addStretch(1);
    // The list keeps its place while it is rebuilt under the person's eyes.
    m_listPage->adjustSize();
    // Set at once to avoid a visible jump, and again from the event loop, when the new layout has
    // had its turn and the bar has its full range. A value past the range is cut to its end, so a
    // shorter list lands at its bottom.
    bar->setValue(scrolled);
    QPointer<QScrollBar> keep(bar);
    // With the screen as context the timer does not fire once the screen is gone, and the QPointer
    // covers the bar itself.
    QTimer::singleShot(0, this, [keep, scrolled] {
        if (keep) {
            keep->setValue(scrolled);
        }
    });
}

void AlertsScreen::rebuildDetail()
{
    const std::optional<PlatformNotification> alert = selectedAlert();
    std::optional<AlertDetailModel> model;
    if (alert) {
        AlertDetailInputs inputs;
        inputs.destination = destinationOf(*alert);
        // Without a company store the loaded flag is passed as false.
        inputs.settled = settled(*alert, m_env.companyStore && m_env.companyStore->hasLoaded());
        const std::optional<Me> me = m_env.session ? m_env.session->me() : std::nullopt;
        inputs.canDecide = alert->needsMyDecision(me ? me->role : std::nullopt);
        // The note and the error are held by the screen, not by the store, so they last through
        // rebuilds until select() or decide() clears them.
        inputs.payNext = m_payNext;
        inputs.decisionError = m_decisionError;
        inputs.deciding = m_env.store->isDeciding(alert->id);
        inputs.webBase = m_env.webBase;
        model = alertDetailModel(*alert, inputs, *m_env.clock);
    }
    // The same page stays, with its scroll position and any text the person selected.
    if (m_detail && model && m_detail->model() == *model) {
        return;
    }
    if (m_detail) {
        m_detail->hide();
        // Deleted later because a press on this very page may be what led here, as when decide()
        // rebuilds. The pointer is cleared at once so that the old page is not compared or used
        // again.
        m_detail->deleteLater();
        m_detail = nullptr;
    }
    if (!model) {
        return;
    }
    auto* detail = new AlertDetailView(*model, m_detailPane);
    // The page outlives this call, so its handlers hold copies: open() needs the whole alert,
    // decide() only the id.
    const PlatformNotification shown = *alert;
    const QString id = alert->id;
    connect(detail, &AlertDetailView::openPressed, this, [this, shown] { open(shown); });
    connect(detail, &AlertDetailView::approvePressed, this, [this, id] { decide(id, true); });
    connect(detail, &AlertDetailView::declinePressed, this, [this, id] { decide(id, false); });
    m_detailStack->addWidget(detail);
    m_detail = detail;
}

void AlertsScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Order matters: the canvas fills everything, then the list's surface covers x 0 to 415 and
    // the divider takes x 416.
    painter.fillRect(rect(), OVNColor::canvas().resolved());
    painter.fillRect(QRect(0, 0, kListWidth, height()), OVNColor::surface().resolved());
    painter.fillRect(QRect(kListWidth, 0, 1, height()), OVNColor::line().resolved());
}

void AlertsScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Loads once in the screen's life. Coming back to it later changes nothing, and spontaneous
    // shows, such as a window restored by the system, are passed over.
    if (m_appeared || event->spontaneous()) {
        return;
    }
    m_appeared = true;
    QPointer<AlertsScreen> self(this);
    m_appearance.start([self](CancellationToken cancel) { return loadOnAppear(self, cancel); });
    // Requests are taken only once the screen has been shown. One that arrives while the first
    // load runs raises m_focusing, which loadOnAppear() checks before it chooses an alert itself.
    if (m_env.router) {
        takeRequests<QString>(m_env.router->alertToFocus, this,
                              [this](QString id) { focusOn(id); });
    }
}

QCoro::Task<> AlertsScreen::loadOnAppear(QPointer<AlertsScreen> self, CancellationToken cancel)
{
    // Works through the QPointer throughout, since the screen can be deleted while the coroutine
    // waits.
    if (!self) {
        co_return;
    }
    // Read before the wait, so that alerts already in the store get their destination with this id
    // and not only after the refresh.
    if (self->m_env.registrationId) {
        self->m_thisMacRequestId = self->m_env.registrationId();
        self->rebuildDetail();
    }
    QPointer<AlertsStore> store(self->m_env.store);
    // The app-wide store finishes its load even when the screen goes meanwhile: a load cut off
    // before the first success would leave "cancelled" as the inbox's error for the next screen.
    co_await store->refresh(self->client(), CancellationToken());
    // Anything may have gone during the wait. The refresh was given an empty token, so a cancel
    // does not stop the load, only the choice of an alert after it.
    if (!self || !store || cancel.isCancelled()) {
        co_return;
    }
    // Only when nothing was chosen meanwhile: a focused alert wins. Shown in full, it is read.
    if (!self->m_selectedID && self->m_focusing == 0 && !store->notifications().empty()) {
        self->select(store->notifications().front().id);
    }
}

void AlertsScreen::select(const QString& id)
{
    m_selectedID = id;
    // Both belong to the alert being left; kept, they would show up under the next one.
    m_payNext.reset();
    m_decisionError.reset();
    // Shows the selection at once, without waiting for the read mark to be sent.
    rebuild();
    // Runs to its end whatever becomes of the screen; the store ignores an item already read.
    QCoro::connect(m_env.store->markRead(id, client(), {}), m_env.store, [] {});
}

void AlertsScreen::focusOn(const QString& id)
{
    // The alert asked for may be hidden by the current filter, so its card could be missing from
    // the list.
    m_filter = AlertFilter::all;
    rebuild();
    // Raised before the task starts, because a QCoro task runs at once and may even finish within
    // the call below. It is a count and not a flag, so with two requests under way the first one
    // to end does not let loadOnAppear() choose an alert.
    ++m_focusing;
    QPointer<AlertsScreen> self(this);
    QCoro::connect(focusTask(self, QPointer<AlertsStore>(m_env.store), client(), id), m_env.store,
                   [self] {
                       // The callback is tied to the store, so it can run after the screen has
                       // gone.
                       if (self) {
                           --self->m_focusing;
                       }
                   });
}

// Takes its arguments by value: the coroutine keeps them in its own frame, where a reference could
// dangle once the caller has returned.
QCoro::Task<> AlertsScreen::focusTask(QPointer<AlertsScreen> self, QPointer<AlertsStore> store,
                                      PlatformAPIClient client, QString id)
{
    if (!store) {
        co_return;
    }
    // Looks in the loaded list first and refreshes only when the id is not there, then looks once
    // more. If it is still not found, the selection stays as it was.
    std::optional<QString> found = findAlertId(store->notifications(), id);
    if (!found) {
        co_await store->refresh(client, {});
        if (!store) {
            co_return;
        }
        found = findAlertId(store->notifications(), id);
    }
    if (found && self) {
        self->select(*found);
    }
}

void AlertsScreen::decide(const QString& id, bool approve)
{
    // One decision per alert at a time: a second press, or the other button, sends nothing.
    if (m_env.store->isDeciding(id)) {
        return;
    }
    // A new attempt starts without the last one's note or error.
    m_decisionError.reset();
    m_payNext.reset();
    const std::optional<Me> me = m_env.session ? m_env.session->me() : std::nullopt;
    const std::optional<QString> personId = me ? me->id : std::nullopt;
    // The task starts within this call, so the store may already report the alert as deciding when
    // rebuild() below reads it; otherwise decidingChanged brings the busy buttons.
    QCoro::connect(decideTask(QPointer<AlertsScreen>(this), QPointer<AlertsStore>(m_env.store),
                              client(), id, approve, personId),
                   m_env.store, [] {});
    rebuild();
}

QCoro::Task<> AlertsScreen::decideTask(QPointer<AlertsScreen> self, QPointer<AlertsStore> store,
                                       PlatformAPIClient client, QString id, bool approve,
                                       std::optional<QString> personId)
{
    if (!store) {
        co_return;
    }
    // The selection and the screen's life are looked at only after this wait, since either can
    // change while the answer is on its way.
    PlatformResult<bool> decided = co_await store->decide(id, approve, client, personId, {});
    // The note and the error belong to the decided alert: not to one selected meanwhile.
    const bool stillShown = self && self->m_selectedID == id;
    if (decided.ok()) {
        // An answer that came through but holds false shows neither the note nor an error.
        if (*decided && stillShown) {
            self->m_payNext = kPayNextText;
            self->rebuild();
        }
        // Only a failed decision goes on to the refresh below.
        co_return;
    }
    if (stillShown) {
        self->m_decisionError = kDecisionFailedPrefix + decided.failure().userText();
        self->rebuild();
    }
    // The list and the detail then show what became of the alert.
    if (store) {
        // The error set above lasts through this refresh, as rebuilds read it again from
        // m_decisionError.
        co_await store->refresh(client, {});
    }
}

void AlertsScreen::open(const PlatformNotification& alert)
{
    // Opens nothing itself: the link and the alert's id go to the router as one request. Without a
    // router the press does nothing.
    if (m_env.router) {
        m_env.router->linkToOpen.set(NotificationOpenRequest{linkOf(alert), alert.id});
    }
}

} // namespace olvane
