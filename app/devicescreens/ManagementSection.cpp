// The management card: the survey's lines, the Level row and the work they start.
#include "app/devicescreens/ManagementSection.h"

#include "app/agentlink/AgentManager.h"
#include "app/agentlink/ManagementSurveyStore.h"
#include "app/design/OVNAppearance.h"
#include "app/design/OVNBadge.h"
#include "app/design/OVNButton.h"
#include "app/design/OVNCard.h"
#include "app/design/OVNColor.h"
#include "app/design/OVNIcon.h"
#include "app/design/OVNLabel.h"
#include "app/design/OVNType.h"
#include "app/devicescreens/DeviceSections.h"
#include "app/devicescreens/ThisDeviceHost.h"
#include "app/platform/PlatformDates.h"
#include "shared/signatures/ManagementSignature.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

using Kind = LevelRowState::Kind;

// Passed to uninstallLevel() by uninstall(), which then shows whatever sentence comes back as the
// failure text. The install path passes no such sentence.
const QString kUnreachable =
    u"Olvane's background helper isn't responding. Try again in a minute."_s;

// Wraps `child` in a new box with the card's 16 pixel side margins. The box takes the child over,
// so callers may build it without a parent, as the Level link line does; `parent` owns the box.
QWidget* padded(QWidget* child, int top, int bottom, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, top, 16, bottom);
    layout->setSpacing(0);
    child->setParent(box);
    layout->addWidget(child);
    return box;
}

QWidget* busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts a QProgressBar into its busy mode, so it moves
    // without ever being given a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(16, 6);
    return bar;
}

/// The sentence and its link that unfolds what Olvane, MDM and RMM mean.
class OverviewLine final : public QWidget
{
public:
    /// `open` is the card's: the terms stay as the person left them when the card redraws.
    OverviewLine(bool olvane, std::optional<bool> mdm, bool hasRMM, bool& open, QWidget* parent)
        : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        auto* sentence =
            deviceText(overviewSentence(olvane, mdm, hasRMM), 13, QFont::Bold, false, true, this);
        sentence->setObjectName(u"overviewSentence"_s);
        sentence->setToolTip(managementTerms());
        column->addWidget(sentence);
        auto* link = new QPushButton(u"What do these mean?"_s, this);
        link->setObjectName(u"termsLink"_s);
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setFont(OVNType::arial(12));
        link->setStyleSheet(
            u"QPushButton { border: none; padding: 0; color: %1; text-align: left; }"_s.arg(
                OVNColor::coralText().resolved().name()));
        link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        column->addWidget(link);
        auto* terms = deviceText(managementTerms(), 12, QFont::Normal, true, true, this);
        terms->setObjectName(u"terms"_s);
        terms->setVisible(open);
        column->addWidget(terms);
        // The lambda flips the card's own flag through the reference, so that flag has to outlive
        // this line. The label is shown or hidden in place and no rebuild is asked for; the flag
        // matters again when the next rebuild builds a new line from it. With `terms` as the
        // context object, the connection ends when the label is destroyed.
        connect(link, &QPushButton::clicked, terms, [terms, &open] {
            open = !open;
            terms->setVisible(open);
        });
    }
};

} // namespace

ManagementSection::ManagementSection(ThisDeviceHost& host, bool olvaneConnected, QWidget* parent)
    : QWidget(parent)
    , m_host(host)
    , m_olvaneConnected(olvaneConnected)
{
    m_body = new QVBoxLayout(this);
    m_body->setContentsMargins(0, 0, 0, 0);
    // The three last-seen values are taken before modeChanged is connected, so the first
    // agentChanged() compares against the state this card was first drawn with. Left unset, they
    // could make an agent that was already running look like a change and move the Level row.
    const LevelFacts now = facts();
    m_lastAgentRunning = now.agentRunning;
    m_lastLevelUp = now.levelUp();
    m_lastLevelInstalled = now.levelInstalled();
    connect(&host.agent(), &AgentManager::modeChanged, this, &ManagementSection::agentChanged);
    connect(&host.surveys(), &ManagementSurveyStore::changed, this,
            &ManagementSection::scheduleRebuild);
    // The link and toggle colours are set when drawn: a new appearance draws the card again.
    connect(&OVNAppearance::shared(), &OVNAppearance::schemeChanged, this,
            &ManagementSection::scheduleRebuild);
    // Called directly and not through scheduleRebuild(), so the card exists when the constructor
    // returns. The rebuilt() signal of this first draw goes out before a caller can have connected
    // to it.
    rebuild();
}

// Read anew from the agent's current mode on each call and never cached. Callers take one copy and
// decide everything from it, so that a single decision does not mix two states of the agent.
LevelFacts ManagementSection::facts() const
{
    const AgentManager::Mode& mode = m_host.agent().mode();
    return LevelFacts::of(mode.isRunning(), mode.status, m_host.isAdministrator());
}

// Does nothing when the value is unchanged, so a caller may repeat the same value without causing
// a redraw.
void ManagementSection::setOlvaneConnected(bool connected)
{
    if (m_olvaneConnected != connected) {
        m_olvaneConnected = connected;
        scheduleRebuild();
    }
}

// Stored and redrawn on change whatever Level is doing, but rebuild() shows the line only with a
// survey present and Level up.
void ManagementSection::setLevelLink(std::optional<LevelLink> link)
{
    if (m_levelLink != link) {
        m_levelLink = std::move(link);
        scheduleRebuild();
    }
}

void ManagementSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs on every show, not just the first; the early return in loadStoredIfNone() makes the
    // repeats cheap once a survey is held. The returned task is dropped on purpose: a QCoro task
    // starts at once and runs on without its handle.
    loadStoredIfNone(QPointer<ManagementSection>(this));
}

// Everything needed from `self` is read before the single co_await and nothing after it, so the
// section may be destroyed while the load is pending. No redraw is requested here; the card
// redraws on the store's changed signal.
QCoro::Task<> ManagementSection::loadStoredIfNone(QPointer<ManagementSection> self)
{
    if (!self || self->m_host.surveys().survey()) {
        co_return;
    }
    co_await self->m_host.surveys().loadStored();
}

// Turns a mode change into moves of the Level row by comparing with the last-seen values. One
// signal can carry several changes: if the agent stops while Level is running, levelUp() and
// levelInstalled() both go from true to false, so both moves run, and the second starts from the
// state the first one left. Keep that order when adding a step.
void ManagementSection::agentChanged()
{
    const LevelFacts now = facts();
    // The watchers fire on changes only, never for the value the card came up with.
    if (now.levelUp() != m_lastLevelUp) {
        m_lastLevelUp = now.levelUp();
        m_levelInstall = afterLevelUpChanged(m_levelInstall, m_lastLevelUp);
    }
    if (now.levelInstalled() != m_lastLevelInstalled) {
        m_lastLevelInstalled = now.levelInstalled();
        // An agent that says nothing about a leftover application counts as having left none
        // behind.
        m_levelInstall = afterLevelInstalledChanged(m_levelInstall, m_lastLevelInstalled,
                                                    now.level.appLeftBehind.value_or(false));
    }
    // Taken on both starting and stopping of the agent; once a survey is held the call returns
    // without loading.
    if (now.agentRunning != m_lastAgentRunning) {
        m_lastAgentRunning = now.agentRunning;
        loadStoredIfNone(QPointer<ManagementSection>(this));
    }
    // Unconditional, because the card also shows parts of the mode that the three comparisons do
    // not cover, such as the helper being unavailable or acting only for others.
    scheduleRebuild();
}

void ManagementSection::setLevelInstall(LevelRowState state)
{
    m_levelInstall = std::move(state);
    scheduleRebuild();
}

// Merges the requests of one event loop turn into a single redraw: a state change, a survey change
// and a new colour scheme arriving together cost one rebuild. It also lets a button's click
// handler return before the card holding that button is replaced. With `this` as the context, the
// timer does nothing once the section is gone.
void ManagementSection::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rebuild() and not after, so a request raised during the redraw queues
        // another one and is not swallowed.
        m_rebuildPending = false;
        rebuild();
    });
}

// Entry point for installing and uninstalling; any kind other than `installing` takes the
// uninstall path, so pass only those two.
void ManagementSection::beginLevelAction(Kind kind)
{
    const LevelFacts now = facts();
    // Tested again at the moment of action, with fresh facts, since the removal question may be
    // answered long after its button was drawn. `startingUp` is tested by itself, which also keeps
    // a second action from running beside waitForLevelStart().
    if (installUnderWay(m_levelInstall, now) || removalUnderWay(m_levelInstall, now) ||
        m_levelInstall.kind == Kind::startingUp) {
        return;
    }
    // The state must be set before the coroutine is called. The coroutine runs straight away up to
    // its first real suspension, so a failure known at once would already have set `failed`, and
    // setting `installing` afterwards would overwrite it.
    setLevelInstall(LevelRowState::of(kind));
    if (kind == Kind::installing) {
        install(QPointer<ManagementSection>(this), levelWork());
    } else {
        uninstall(QPointer<ManagementSection>(this), levelWork());
    }
}

void ManagementSection::checkLevelAgain()
{
    // While the row is `startingUp` a polling loop is already running; a second would poll beside
    // it and could report its own, later result.
    if (m_levelInstall.kind == Kind::startingUp) {
        return;
    }
    setLevelInstall(LevelRowState::of(Kind::startingUp));
    waitForLevelStart(QPointer<ManagementSection>(this), levelWork());
}

// Lets the coroutines go on without the section: they work through these pointers and use `self`
// only to show a result. The pointers are borrowed, so the host's agent, survey store and clock
// must outlive the work.
ManagementSection::LevelWork ManagementSection::levelWork() const
{
    return {&m_host.agent(), &m_host.surveys(), &m_host.clock()};
}

void ManagementSection::askUninstall()
{
    // The answer may come after the card has been closed, so the callback holds a QPointer and
    // drops the answer if the section is gone.
    QPointer<ManagementSection> self(this);
    m_host.confirmUninstall(this, [self] {
        if (self) {
            self->beginLevelAction(Kind::uninstalling);
        }
    });
}

void ManagementSection::toggleDetails()
{
    m_showDetails = !m_showDetails;
    scheduleRebuild();
}

// Needs no guard of its own, because rebuild() disables the button while the store is checking.
void ManagementSection::checkSurveyAgain()
{
    m_host.surveys().load();
}

// An empty optional means success; otherwise it holds the sentence to show. `self` is tested again
// after the co_await because the section may be destroyed meanwhile. On success the wait for Level
// follows even without a section, since it ends by loading a new survey.
QCoro::Task<> ManagementSection::install(QPointer<ManagementSection> self, LevelWork work)
{
    const std::optional<QString> failure = co_await work.agent->installLevelFromPlatform();
    if (failure) {
        if (self) {
            self->setLevelInstall(LevelRowState::of(Kind::failed, *failure));
        }
        co_return;
    }
    if (self) {
        self->setLevelInstall(LevelRowState::of(Kind::startingUp));
    }
    co_await waitForLevelStart(self, work);
}

// Follows the same pattern as install(): a returned sentence is a failure and ends the work with
// the row showing it.
QCoro::Task<> ManagementSection::uninstall(QPointer<ManagementSection> self, LevelWork work)
{
    const std::optional<QString> failure = co_await work.agent->uninstallLevel(kUnreachable);
    if (failure) {
        if (self) {
            self->setLevelInstall(LevelRowState::of(Kind::uninstallFailed, *failure));
        }
        co_return;
    }
    if (self) {
        self->setLevelInstall(LevelRowState::of(Kind::uninstalled));
    }
    // The RMM names are drawn from the survey, so a new one is loaded after a removal. It is
    // loaded whether or not the section still exists.
    co_await work.surveys->load();
}

// Polls the agent until Level is both installed and running, or until kStartLimit has passed. It
// runs on if the section is destroyed and then merely skips the row's state. Both ways out reach
// the survey load at the end.
QCoro::Task<> ManagementSection::waitForLevelStart(QPointer<ManagementSection> self, LevelWork work)
{
    Clock& clock = *work.clock;
    const QDateTime deadline = clock.wallNow().addSecs(kStartLimit.count());
    while (true) {
        (void)co_await work.agent->refreshNow();
        // Fetched again on each turn, after the refresh, so the test sees the newest mode.
        const AgentManager::Mode& mode = work.agent->mode();
        // The same condition as LevelFacts::levelUp(), read from the agent directly because
        // facts() needs a living section.
        if (mode.isRunning() && mode.status && mode.status->level.installed &&
            mode.status->level.running) {
            if (self) {
                self->setLevelInstall(LevelRowState::of(Kind::running));
            }
            break;
        }
        // Checked only after the status, so at least one refresh is made and a late success still
        // counts: if the last refresh returns just past the deadline with Level running, the row
        // becomes `running`, not `notUpYet`.
        if (clock.wallNow() >= deadline) {
            if (self) {
                self->setLevelInstall(LevelRowState::of(Kind::notUpYet));
            }
            break;
        }
        // This token is never cancelled, so each pause runs its full length and the loop ends only
        // through the two breaks above.
        const CancellationToken never;
        (void)co_await clock.sleep(kStartPoll, never, ClockKind::monotonic);
    }
    co_await work.surveys->load();
}

// Built without a parent, so the caller must hand the row to the card. Text and buttons both come
// from the same state and the same copy of the facts, which keeps them consistent with each other.
QWidget* ManagementSection::levelRow()
{
    const LevelFacts now = facts();
    auto* row = new QWidget;
    row->setObjectName(u"levelRow"_s);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    const LevelStatusLine line = levelStatusLine(m_levelInstall, now);
    auto* status = new QHBoxLayout;
    status->setSpacing(8);
    if (line.progress) {
        status->addWidget(busyIndicator(row));
    }
    auto* text = new OVNLabel(line.text, OVNType::arial(13),
                              line.warn ? OVNColor::warn() : OVNColor::muted(), row);
    text->setObjectName(u"levelStatus"_s);
    // A line with the busy indicator stays on one line; other lines, such as failure sentences,
    // may wrap.
    text->setWordWrap(!line.progress);
    status->addWidget(text, 1);
    layout->addLayout(status, 1);
    for (const LevelButton& button : levelButtons(m_levelInstall, now)) {
        OVNButtonBase* widget = nullptr;
        if (button.primary) {
            widget = new OVNPrimaryButton(button.label, true, false, row);
        } else {
            widget = new OVNGhostButton(button.label, true, row);
        }
        // The object name includes the visible label, so changing a button's wording also changes
        // the name it is found by.
        widget->setObjectName(u"level:"_s + button.label);
        // Copied out because `button` refers into a temporary list that is gone after the loop,
        // long before a click.
        const LevelButtonAction action = button.action;
        connect(widget, &QAbstractButton::clicked, this, [this, action] {
            switch (action) {
            case LevelButtonAction::install:
                beginLevelAction(Kind::installing);
                break;
            case LevelButtonAction::askUninstall:
                askUninstall();
                break;
            case LevelButtonAction::checkAgain:
                checkLevelAgain();
                break;
            }
        });
        layout->addWidget(widget);
    }
    return row;
}

// Discards the whole card and builds a new one from the store, the agent's mode and the section's
// own fields. What must survive a redraw, such as the unfolded terms and details, therefore has to
// live in the section and not in a widget.
void ManagementSection::rebuild()
{
    while (QLayoutItem* item = m_body->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once because deleteLater() frees the widget only back in the event loop;
            // until then the old card would show beside the new one. Deleting a layout item does
            // not delete its widget, hence the separate steps.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const ManagementSurveyStore& store = m_host.surveys();
    // A reference into the store, good for this synchronous pass only; do not keep it in a click
    // handler.
    const std::optional<ManagementSurvey>& survey = store.survey();
    const LevelFacts now = facts();
    const QStringList rmm = rmmNames(survey, now.levelInstalled());
    const AgentManager::Mode& mode = m_host.agent().mode();
    const bool agentUnavailable = mode.kind == AgentManager::Mode::Kind::notInstalled ||
                                  mode.kind == AgentManager::Mode::Kind::notResponding;

    auto* card = new OVNCard(this);
    card->setObjectName(u"managementCard"_s);
    std::optional<QString> trailing;
    if (survey) {
        // The relative time is worked out when drawn, so it moves on only with the next redraw.
        trailing = u"Checked "_s + relativeTimeText(survey->collectedAt, m_host.clock());
    }
    card->addWidget(new OVNCardHeader(u"How this computer is managed"_s, trailing, card));

    // Captures by reference and so is usable only inside this function. The click goes to a member
    // function and does not depend on the lambda.
    const auto checkButton = [&](QWidget* parent) {
        auto* button = new OVNGhostButton(
            store.isChecking() ? u"Checking\u2026"_s : u"Check again"_s, true, parent);
        button->setObjectName(u"surveyCheck"_s);
        button->setEnabled(!store.isChecking());
        connect(button, &QAbstractButton::clicked, this, &ManagementSection::checkSurveyAgain);
        return button;
    };
    // Returns null when the store holds no error; callers test the result before adding it to a
    // layout.
    const auto errorLine = [&](QWidget* parent) -> QWidget* {
        if (!store.error()) {
            return nullptr;
        }
        auto* line = new OVNLabel(*store.error(), OVNType::arial(12), OVNColor::warn(), parent);
        line->setObjectName(u"surveyError"_s);
        line->setWordWrap(true);
        return line;
    };

    // Without a survey, enrolment is passed as unknown and not as "not enrolled". RMM can still be
    // known: if the agent reports Level installed, the list is just "Level" and the sentence
    // counts RMM as present.
    if (!survey) {
        card->addWidget(padded(
            new OverviewLine(m_olvaneConnected, std::nullopt, !rmm.isEmpty(), m_termsOpen, nullptr),
            12, 0, card));
        auto* block = new QWidget(card);
        auto* row = new QHBoxLayout(block);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        // True only when the agent explicitly reports false. A missing status or an unset value
        // does not count, so the general "hasn't checked" text is used then.
        const bool othersOnly =
            mode.status && mode.status->reporting.actsForCaller == std::optional<bool>(false);
        // The order matters: an unavailable helper is reported first, then one that acts only for
        // others, and only then the plain case of no check so far.
        auto* status = deviceText(
            agentUnavailable
                ? u"Olvane's background helper isn't running, so it can't check how this "
                  u"computer is managed. Reinstall Olvane to restore it."_s
            : othersOnly ? kAgentActsForOthers
                         : u"Olvane hasn't checked how this computer is managed yet."_s,
            13, QFont::Normal, true, true, block);
        status->setObjectName(u"surveyStatus"_s);
        texts->addWidget(status);
        if (QWidget* error = errorLine(block)) {
            texts->addWidget(error);
        }
        row->addLayout(texts, 1);
        // Offered only when the running agent would act for this person. With a survey present the
        // button is added without this condition.
        if (mode.isRunning() && !othersOnly) {
            row->addWidget(checkButton(block), 0, Qt::AlignTop);
        }
        card->addWidget(block);
        if (levelRowShown(m_levelInstall, now)) {
            card->addWidget(new OVNHairline(card));
            card->addWidget(levelRow());
        }
    } else {
        const ManagementSurvey::Enrolment& enrolment = survey->enrolment;
        auto* header = new QWidget(card);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(16, 12, 16, 12);
        row->setSpacing(12);
        // Unknown enrolment gets the laptop icon, the same as not enrolled. The overview line
        // below receives the optional itself and can still tell the two apart.
        auto* icon = new OVNIconView(OVNIcon::system(enrolment.enrolled.value_or(false)
                                                         ? u"building.2"_s
                                                         : u"laptopcomputer"_s),
                                     15, QFont::Normal, header);
        icon->setColor(OVNColor::muted());
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* lines = new QVBoxLayout;
        lines->setSpacing(3);
        lines->addWidget(new OverviewLine(m_olvaneConnected, enrolment.enrolled, !rmm.isEmpty(),
                                          m_termsOpen, header));
        // Gives mdmLine() readable names from the built-in signature list; an id that is not in
        // the list yields none.
        const auto signatureName = [](const QString& id) -> std::optional<QString> {
            if (const std::optional<ManagementSignature> found =
                    ManagementSignatureList::builtIn().signature(id)) {
                return found->name;
            }
            return std::nullopt;
        };
        if (const std::optional<QString> mdm = mdmLine(enrolment, signatureName)) {
            auto* line = deviceText(*mdm, 12, QFont::Normal, true, true, header);
            line->setObjectName(u"mdmLine"_s);
            lines->addWidget(line);
        }
        if (!rmm.isEmpty()) {
            auto* line = deviceText(u"RMM: "_s + rmm.join(u", "_s) + u"."_s, 12, QFont::Normal,
                                    true, true, header);
            line->setObjectName(u"rmmLine"_s);
            lines->addWidget(line);
        }
        if (const std::optional<QString> state = enrolmentStateLine(enrolment)) {
            lines->addWidget(deviceText(*state, 12, QFont::Normal, true, true, header));
        }
        if (QWidget* error = errorLine(header)) {
            lines->addWidget(error);
        }
        row->addLayout(lines, 1);
        row->addWidget(checkButton(header), 0, Qt::AlignTop);
        card->addWidget(header);

        if (levelRowShown(m_levelInstall, now)) {
            card->addWidget(new OVNHairline(card));
            card->addWidget(levelRow());
        }
        // The link warning is tied to Level being up, so a stored link state shows nothing while
        // Level is stopped or absent.
        if (now.levelUp()) {
            if (const std::optional<QString> link = levelLinkLine(m_levelLink)) {
                auto* line = new OVNLabel(*link, OVNType::arial(13), OVNColor::warn(), nullptr);
                line->setObjectName(u"levelLink"_s);
                line->setWordWrap(true);
                card->addWidget(padded(line, 12, 12, card));
            }
        }
        card->addWidget(new OVNHairline(card));
        const QList<ManagementRow> tools = toolRows(*survey);
        if (tools.isEmpty()) {
            card->addWidget(padded(
                deviceText(u"No management tools found."_s, 13, QFont::Normal, true, true, nullptr),
                12, 12, card));
        }
        // Each tool row brings the hairline beneath it, so the last one also divides the tools
        // from the badges.
        for (qsizetype i = 0; i < tools.size(); ++i) {
            auto* toolRow = new OVNCardRow(tools[i].label, tools[i].value, false, nullptr, card);
            toolRow->setObjectName(u"tools:"_s + tools[i].label);
            card->addWidget(toolRow);
            card->addWidget(new OVNHairline(card));
        }
        const auto badgeRow = [&](const QString& label, const DeviceBadge& badge) {
            auto* view = new OVNBadge(badge.label, badge.tone);
            auto* cardRow = new OVNCardRow(label, QString(), false, view, card);
            cardRow->setObjectName(u"badge:"_s + label);
            card->addWidget(cardRow);
        };
        badgeRow(u"Disk encryption"_s, fileVaultBadge(survey->fileVault));
        card->addWidget(new OVNHairline(card));
        badgeRow(u"Find My"_s, knownBadge(survey->findMy.findMyMac));
        card->addWidget(new OVNHairline(card));
        badgeRow(u"Activation Lock"_s, knownBadge(survey->findMy.activationLock));

        if (hasDetails(*survey)) {
            card->addWidget(new OVNHairline(card));
            auto* details = new QWidget(card);
            auto* column = new QVBoxLayout(details);
            column->setContentsMargins(16, 12, 16, 12);
            column->setSpacing(8);
            // The arrow and the rows below both follow m_showDetails. A click flips that field and
            // redraws the card, unlike the terms link, which unfolds in place.
            auto* toggle = new QPushButton(
                (m_showDetails ? u"\u25be  Details"_s : u"\u25b8  Details"_s), details);
            toggle->setObjectName(u"detailsToggle"_s);
            toggle->setFlat(true);
            toggle->setFont(OVNType::arial(12, QFont::Bold));
            toggle->setStyleSheet(
                u"QPushButton { border: none; padding: 0; color: %1; text-align: left; }"_s.arg(
                    OVNColor::muted().resolved().name()));
            toggle->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            connect(toggle, &QPushButton::clicked, this, &ManagementSection::toggleDetails);
            column->addWidget(toggle);
            if (m_showDetails) {
                for (const ManagementRow& detail : detailRows(*survey)) {
                    auto* line = new QHBoxLayout;
                    line->addWidget(
                        deviceText(detail.label, 12, QFont::Normal, true, false, details), 0,
                        Qt::AlignTop);
                    line->addStretch(1);
                    auto* value = new OVNLabel(detail.value, OVNType::courierNew(12),
                                               OVNColor::ink(), details);
                    value->setObjectName(u"detail:"_s + detail.label);
                    value->setAlignment(Qt::AlignRight | Qt::AlignTop);
                    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    line->addWidget(value);
                    column->addLayout(line);
                }
            }
            card->addWidget(details);
        }
    }
    m_body->addWidget(card);
    // Qt keeps a child hidden when it is added to a parent that is already visible, so redraws
    // after the first show need this call.
    card->show();
    // Sent once the new card is in place, so receivers can look widgets up by object name.
    // Pointers into the previous card must be dropped at this point, as its widgets are waiting
    // for deletion.
    Q_EMIT rebuilt();
}

} // namespace olvane
