// EnrollmentRun: the signed-in app's enrolment run, with an install link's join questions.
#include "app/signin/EnrollmentRun.h"

#include "base/log/Console.h"

using namespace Qt::StringLiterals;

namespace olvane {

// Carries out one enrolment pass: wait for a launch link, ask the join questions when a token is
// stored, fetch an access token, enrol with the install token, then sync. run keeps passes from
// overlapping and runOnce does the work. This object and the link store may be destroyed during a
// co_await, so QPointers to them are tested again before they are used.
EnrollmentRun::EnrollmentRun(InstallLinkStore* links, Parts parts, QObject* parent)
    : QObject(parent)
    , m_links(links)
    , m_parts(std::move(parts))
{}

QCoro::Task<> EnrollmentRun::run(CancellationToken cancel)
{
    if (m_running) {
        co_return;
    }
    QPointer<EnrollmentRun> self(this);
    m_running = true;
    // runOnce returns early in many places; clearing the flag here, after it, covers them all.
    co_await runOnce(std::move(cancel));
    if (self) {
        m_running = false;
    }
}

QCoro::Task<> EnrollmentRun::runOnce(CancellationToken cancel)
{
    QPointer<EnrollmentRun> self(this);
    const std::shared_ptr<OlvaneAuthService> service = m_parts.makeService();
    if (!service || !m_links) {
        co_return;
    }
    co_await m_links->waitForLaunchLink(cancel);
    if (!self || !m_links) {
        co_return;
    }
    std::optional<QString> installToken = co_await m_links->storedToken();
    if (!self || !m_links) {
        co_return;
    }

    bool personal = false;
    if (installToken) {
        const Person person = m_parts.person ? m_parts.person() : Person{};
        const JoinAnswer answer = co_await InstallLinkStore::confirmJoin(
            *m_parts.alerts, person.companyName, person.email);
        if (!self || !m_links) {
            co_return;
        }
        // Declining drops the token from the store and from this run, so the enrol step is skipped
        // but the sync below still takes place.
        if (answer == JoinAnswer::notNow) {
            co_await m_links->removeToken();
            if (!self || !m_links) {
                co_return;
            }
            m_links->setWaiting(false);
            installToken.reset();
        }
        personal = answer == JoinAnswer::personal;
    }

    const PlatformResult<QString> access = co_await m_parts.tokens->accessToken(cancel);
    if (!self) {
        co_return;
    }
    // No access token ends the run before enrolment. A stored install token is left alone, and the
    // signal still goes out.
    if (!access) {
        Console::line(access.failure().userText());
        Q_EMIT enrollmentDidChange();
        co_return;
    }

    if (installToken) {
        const AuthResult<OlvaneAuthService::EnrollmentStatus> joined =
            co_await service->enroll(*access, installToken, personal, cancel);
        if (!self || !m_links) {
            co_return;
        }
        if (!joined) {
            // The token stays, so the next run asks again.
            Console::line(joined.failure().description());
            Q_EMIT enrollmentDidChange();
            co_return;
        }
        // The token is given up only once enrolment with it has succeeded; removing it earlier
        // would lose the link on a failure.
        co_await m_links->removeToken();
        if (!self || !m_links) {
            co_return;
        }
        m_links->setWaiting(false);
        if (service->lastInstallLinkMessage) {
            AlertRequest waitingAlert{
                u"Waiting for approval"_s, *service->lastInstallLinkMessage, {u"OK"_s}, 0};
            const std::optional<int> shown = co_await m_parts.alerts->show(std::move(waitingAlert));
            (void)shown;
            if (!self) {
                co_return;
            }
        }
    }

    // Runs with or without a join before it, this time passing no install token. A failure is
    // printed and the change is announced all the same.
    const AuthResult<OlvaneAuthService::EnrollmentStatus> synced =
        co_await service->syncEnrollment(*access, std::nullopt, false, cancel);
    if (!self) {
        co_return;
    }
    if (!synced) {
        Console::line(synced.failure().description());
    }
    Q_EMIT enrollmentDidChange();
}

} // namespace olvane
