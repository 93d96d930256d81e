/*
 * Fetches the signed-in person's profile and company into a shared session, and derives the
 * window's state from the profile and error held there. keepLoadingProfile drives loadProfile,
 * which answers true when the failure was a lost connection; another outcome ends the task. The
 * person can sign out during a network wait, so stillCurrent is asked after each answer, before
 * the session is touched.
 */
#include "app/core/ProfileLoader.h"

#include "app/core/ShellLog.h"
#include "base/log/Console.h"

using namespace Qt::StringLiterals;

namespace olvane {

// A profile outranks an error: with both present the result is ready, or notSetUp when the profile
// has no role.
RootState rootStateOf(const std::optional<Me>& me, const std::optional<QString>& meError)
{
    if (me) {
        return me->role ? RootState::ready : RootState::notSetUp;
    }
    return meError ? RootState::unreachable : RootState::loading;
}

namespace {

/// The load still belongs to the person it started for.
bool stillCurrent(const QPointer<PlatformSession>& session, quint64 generation,
                  const CancellationToken& cancel)
{
    // The null test must come first, since the other tests read through the pointer. Comparing
    // generations catches a sign-out followed by a new sign-in on the same session object.
    return !session.isNull() && session->generation() == generation && !cancel.isCancelled();
}

} // namespace

QCoro::Task<> ProfileLoader::keepLoadingProfile(QPointer<PlatformSession> session, Parts parts,
                                                CancellationToken cancel)
{
    bool again = co_await loadProfile(session, parts, cancel);
    while (again) {
        co_await parts.clock->sleep(kRetryPeriod, cancel, ClockKind::continuous);
        // The session may be gone or the task cancelled by the time the wait ends, so test both
        // before sending another request.
        if (cancel.isCancelled() || session.isNull()) {
            co_return;
        }
        again = co_await loadProfile(session, parts, cancel);
    }
}

QCoro::Task<bool> ProfileLoader::loadProfile(QPointer<PlatformSession> session, Parts parts,
                                             CancellationToken cancel)
{
    if (session.isNull()) {
        co_return false;
    }
    const quint64 generation = session->generation();
    const PlatformAPIClient client = parts.makeClient();
    PlatformResult<Me> me = co_await client.send<Me>(u"GET"_s, u"/me"_s, {}, std::nullopt, cancel);
    if (!stillCurrent(session, generation, cancel)) {
        co_return false;
    }
    if (me) {
        session->setMe(me.value());
        session->setMeError(std::nullopt);
        // The e-mail is personal: the console line masks it, the log keeps it private.
        Console::line(u"[RootView]   \u2705 GET /me \u2014 email: <private>, role: "_s +
                      me->role.value_or(u"nil"_s) + u", company: "_s +
                      me->companyId.value_or(u"nil"_s));
        shellLog().info("GET /me: %1", priv(me->email));
        if (me->companyId) {
            const QString id = *me->companyId;
            PlatformResult<Company> company = co_await client.send<Company>(
                u"GET"_s, u"/companies/"_s + pathSegment(id), {}, std::nullopt, cancel);
            if (!stillCurrent(session, generation, cancel)) {
                co_return false;
            }
            if (company) {
                session->setCompany(company->name, company->tier);
            } else {
                // A failed company request is not fatal: the profile is still saved below and no
                // retry is asked for.
                Console::line(u"[RootView]   \u26A0\uFE0F GET /companies/"_s + id + u" failed: "_s +
                              company.failure().userText());
            }
        }
        session->saveSnapshot();
        co_return false;
    }
    Console::line(u"[RootView]   \u274C GET /me failed: "_s + me.failure().userText());
    if (isOfflineError(me.failure())) {
        // While offline, a profile already held stays as it is. Otherwise the snapshot is tried,
        // and the offline sentence is set only when that fails too. A retry follows in all three
        // cases.
        if (!session->me()) {
            if (!session->restoreSnapshot(parts.signedInEmail())) {
                session->setMeError(kOfflineSentence);
            }
        }
        co_return true;
    }
    session->setMeError(me.failure().userText());
    co_return false;
}

} // namespace olvane
