// ManagementSurveyor: daily and requested surveys, one collection at a time, the stored survey.
#include "agent/survey/ManagementSurveyor.h"

#include "agent/core/CheckInFactsReader.h"
#include "agent/survey/SurveyAssembler.h"
#include "base/async/Deadline.h"
#include "base/async/RunBlocking.h"
#include "base/files/Files.h"
#include "base/log/SaveFailures.h"
#include "os/MachineFacts.h"

#include <grp.h>

#include <cerrno>
#include <vector>

namespace olvane::agent {

namespace {

using namespace Qt::StringLiterals;

// The stored survey is our own JSON; anything larger was not written by us.
constexpr qint64 kMaxStoredSurveyBytes = 4LL * 1024 * 1024;

const QString kNotTheirsToSee = u"Only the person signed in at this computer can see this."_s;
const QString kNotTheirsToCheck = u"Only the person signed in at this computer can check it."_s;

/// The member names of a group, in the group's order; empty when the group or its list is
/// missing. Reentrant: it runs on the blocking pool.
QStringList groupMembers(const QString& name)
{
    const QByteArray encoded = name.toUtf8();
    std::vector<char> buffer(16384);
    // getgrnam_r answers ERANGE when the entry does not fit the buffer, so each round doubles it:
    // 16384 bytes on the first try, 2 MiB on the eighth and last. A group that still does not fit
    // counts as having no members.
    for (int attempt = 0; attempt < 8; ++attempt) {
        group entry{};
        group* found = nullptr;
        const int error =
            ::getgrnam_r(encoded.constData(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        QStringList members;
        // A group that does not exist is no error: the call returns 0 and leaves `found` null, so
        // both must be tested before the list is read.
        if (error != 0 || !found || !found->gr_mem) {
            return members;
        }
        // gr_mem ends with a null pointer and its strings lie in `buffer`; fromUtf8 copies them,
        // so nothing points into the buffer once it is freed.
        for (char** member = found->gr_mem; *member; ++member) {
            members.append(QString::fromUtf8(*member));
        }
        return members;
    }
    return {};
}

// The clock, the console user and the group's name are read before the await, the slow reads on
// the pool. The lambda owns copies of all it needs. None of the other system's texts is filled in
// here, so assemble() leaves the enrolment unknown.
QCoro::Task<ManagementSurvey> collectLive(QString root, Clock* clock, const ConsoleUser* console,
                                          std::function<QString()> adminGroup)
{
    SurveyAssembler::Inputs inputs;
    // Taken before the scan, so a survey's age counts from the start of its collection.
    inputs.collectedAt = clock->wallNow();
    if (console) {
        const std::optional<ConsolePerson> person = console->current();
        if (person && !person->name.isEmpty()) {
            inputs.consoleUser = person->name;
        }
    }
    const QString group = adminGroup ? adminGroup() : QStringLiteral("sudo");
    // Lambdas are built outside the awaits: g++ 12 destroys the captures of a lambda written
    // inside a co_await expression twice.
    auto work = [root, inputs, group]() mutable {
        const HardwareIdentity identity = readHardwareIdentity(root);
        inputs.osVersion = SurveyAssembler::parseVersion(identity.osVersion.value_or(QString()));
        inputs.osBuild = identity.osBuild;
        inputs.adminMembers = groupMembers(group);
        inputs.diskEncrypted = rootFilesystemEncrypted(root);
        const FileSystemEvidence evidence = FileSystemEvidence::scan(root);
        return SurveyAssembler::assemble(inputs, ManagementSignatureList::builtIn(), evidence);
    };
    ManagementSurvey survey = co_await runBlocking(std::move(work));
    co_return survey;
}

// Puts the time limit on whatever collector the setup brings. When the time runs out the outcome
// has no value, and surveyNowValue() reports that empty optional as giving up.
QCoro::Task<std::optional<ManagementSurvey>> collectWithin(SurveyCollector collect, Clock* clock,
                                                           CancellationToken token)
{
    auto operation = [collect](CancellationToken inner) { return collect(inner); };
    DeadlineOutcome<ManagementSurvey> outcome =
        co_await Deadline::race(std::chrono::seconds(ManagementSurveyor::kCollectionLimitSeconds),
                                std::move(operation), token, *clock);
    co_return outcome.value;
}

} // namespace

ManagementSurveyor::ManagementSurveyor(Setup setup, QObject* parent)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_log(u"com.olvane.agent"_s, u"survey"_s)
    , m_limiter(limits())
{}

ManagementSurveyor::~ManagementSurveyor()
{
    if (m_running) {
        m_running->cancel();
    }
}

SurveyCollector ManagementSurveyor::liveCollector(QString root, Clock* clock,
                                                  const ConsoleUser* console,
                                                  std::function<QString()> adminGroup)
{
    // The collector keeps `clock` and `console` as plain pointers, so both must outlive it; the
    // root and the group function are copied.
    return [root, clock, console, adminGroup](CancellationToken) {
        return collectLive(root, clock, console, adminGroup);
    };
}

UserRateLimits ManagementSurveyor::limits()
{
    return {std::chrono::seconds(60), 6, std::chrono::hours(1),
            u"This computer was checked a moment ago. Try again in a minute."_s,
            u"This computer has been checked a lot this hour. Try again later."_s};
}

QString ManagementSurveyor::surveyFile() const
{
    return m_setup.stateFolder + u"/management-survey.json"_s;
}

// setOnSurvey() has to be called first: only a hook that is already set gets the stored survey. A
// file that cannot be read or decoded leaves m_last empty, which makes a survey due at once.
void ManagementSurveyor::start()
{
    const Result<QByteArray> stored = readFileCapped(surveyFile(), kMaxStoredSurveyBytes, true);
    if (stored) {
        m_last = ManagementSurvey::decode(*stored).toOptional();
    }
    const QDateTime now = m_setup.clock->wallNow();
    if (m_last && m_onSurvey) {
        const qint64 age = m_last->collectedAt.secsTo(now);
        const Result<QByteArray> bytes = SurveyAssembler::jsonData(*m_last);
        // At 86399 s the stored survey is handed on; at 86400 s it is not, and surveyIfDue()
        // collects a new one from the same `now`. A negative age (the calendar clock was set back)
        // counts as due too.
        if (age >= 0 && age < kDueSeconds && bytes) {
            handOn(m_onSurvey, *bytes);
        }
    }
    QPointer<ManagementSurveyor> self(this);
    Clock* clock = m_setup.clock;
    m_timer.start([self, clock](CancellationToken token) { return tick(self, clock, token); });
    surveyIfDue(now);
}

// Sleeps before it checks, since start() makes the first check itself. The clock is passed beside
// `self`, so the loop needs nothing of the surveyor while it sleeps, and it ends when the sleep is
// cut short or the surveyor is gone.
QCoro::Task<> ManagementSurveyor::tick(QPointer<ManagementSurveyor> self, Clock* clock,
                                       CancellationToken token)
{
    while (true) {
        const bool fired = co_await clock->sleep(std::chrono::seconds(kTickSeconds), token);
        if (!fired || !self) {
            co_return;
        }
        self->surveyIfDue(clock->wallNow());
    }
}

// Takes the hook and the bytes by value, so the coroutine's frame owns them even if m_onSurvey is
// replaced or the surveyor destroyed meanwhile. Callers do not await it and go on while the hook
// is suspended.
QCoro::Task<> ManagementSurveyor::handOn(SurveyHook hook, QByteArray survey)
{
    co_await hook(std::move(survey));
}

void ManagementSurveyor::surveyIfDue(const QDateTime& now)
{
    if (m_last) {
        const qint64 age = m_last->collectedAt.secsTo(now);
        if (age >= 0 && age < kDueSeconds) {
            return;
        }
    }
    // Joins a collection that is already running. One that gave up leaves m_last as it was, so the
    // next hourly tick tries again.
    surveyInBackground(QPointer<ManagementSurveyor>(this));
}

QCoro::Task<> ManagementSurveyor::surveyInBackground(QPointer<ManagementSurveyor> self)
{
    if (self) {
        co_await self->surveyNowValue();
    }
}

QCoro::Task<> ManagementSurveyor::surveyNow()
{
    co_await surveyNowValue();
}

QCoro::Task<std::optional<ManagementSurvey>> ManagementSurveyor::surveyNowValue()
{
    if (m_running) {
        // Joining only: the one who started it stores and hands it on.
        const SharedTask<std::optional<ManagementSurvey>> joined = *m_running;
        // Awaits a local copy, because the starter resets m_running while this caller may still be
        // waiting. No member is used afterwards.
        std::optional<ManagementSurvey> survey = co_await joined.value();
        co_return survey;
    }
    QPointer<ManagementSurveyor> self(this);
    // Copied out so that the task does not depend on this object while it runs.
    SurveyCollector collect = m_setup.collect;
    Clock* clock = m_setup.clock;
    const auto task = SharedTask<std::optional<ManagementSurvey>>::start(
        [collect, clock](CancellationToken token) { return collectWithin(collect, clock, token); });
    // Set before the await, so that a caller arriving during the collection finds it and joins.
    m_running = task;
    std::optional<ManagementSurvey> survey = co_await task.value();
    // The surveyor may have been destroyed during the await; the members below may be used only
    // when it is still there.
    if (!self) {
        co_return survey;
    }
    // Cleared before the result is looked at; otherwise a collection that gave up would leave
    // later callers joining a finished task.
    m_running.reset();
    if (!survey) {
        m_log.error("survey: gave up after %1 s", kCollectionLimitSeconds);
        co_return survey;
    }
    // Only a completed collection replaces m_last, so after a timeout the earlier survey is still
    // served. It is set before saving: a failed write loses the copy on disk, not the answers of
    // this run.
    m_last = survey;
    save(*survey);
    if (m_onSurvey) {
        if (const Result<QByteArray> bytes = SurveyAssembler::jsonData(*survey)) {
            handOn(m_onSurvey, *bytes);
        }
    }
    const std::optional<bool> enrolled = survey->enrolment.enrolled;
    m_log.info("survey: enrolled %1, %2 tools",
               pub(enrolled ? (*enrolled ? "true" : "false") : "nil"),
               static_cast<qint64>(survey->tools.size()));
    co_return survey;
}

void ManagementSurveyor::save(const ManagementSurvey& survey) const
{
    const Result<QByteArray> bytes = SurveyAssembler::jsonData(survey);
    if (!bytes) {
        return;
    }
    Result<void> saved = makePrivateFolder(m_setup.stateFolder);
    if (saved) {
        // 0600 from the temporary file's creation, before the rename makes it the survey.
        saved = writeFileAtomically(surveyFile(), *bytes, 0600);
    }
    noteSave(m_log, QStringLiteral("the survey"), surveyFile(), saved);
}

bool ManagementSurveyor::mayAsk(std::uint32_t uid) const
{
    // Root and administrators need no session: a root app started without one is still asked.
    if (uid == 0 || (m_setup.isAdministrator && m_setup.isAdministrator(uid))) {
        return true;
    }
    // With no console object or nobody signed in, `person` is empty and matches no uid.
    const std::optional<std::uint32_t> person =
        m_setup.console ? m_setup.console->consoleUserID() : std::nullopt;
    return person && *person == uid;
}

DataAnswer ManagementSurveyor::survey(std::uint32_t uid)
{
    if (!mayAsk(uid)) {
        return {std::nullopt, kNotTheirsToSee};
    }
    if (!m_last) {
        return {};
    }
    Result<QByteArray> bytes = SurveyAssembler::jsonData(*m_last);
    if (!bytes) {
        return {};
    }
    return {std::move(bytes).value(), std::nullopt};
}

// The right to ask is checked first, so a caller refused for that reason never reaches the
// limiter. A request that will only join a running collection has to pass the limiter as well.
QCoro::Task<DataAnswer> ManagementSurveyor::runSurvey(std::uint32_t uid, QDateTime)
{
    if (!mayAsk(uid)) {
        m_log.error("refused survey: caller isn't the console user");
        co_return DataAnswer{std::nullopt, kNotTheirsToCheck};
    }
    // Spaced on the continuous clock, so a calendar change neither lifts nor stretches a limit.
    if (std::optional<QString> refused = m_limiter.check(uid, m_setup.clock->continuousNow())) {
        co_return DataAnswer{std::nullopt, *refused};
    }
    const std::optional<ManagementSurvey> survey = co_await surveyNowValue();
    if (!survey) {
        co_return DataAnswer{};
    }
    Result<QByteArray> bytes = SurveyAssembler::jsonData(*survey);
    if (!bytes) {
        co_return DataAnswer{};
    }
    co_return DataAnswer{std::move(bytes).value(), std::nullopt};
}

} // namespace olvane::agent
