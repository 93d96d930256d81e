// InstallLinkStore: keeps an install link's token until enrolment used it, and asks the person
// whether to join.
#include "app/signin/InstallLinkStore.h"

#include "app/signin/OlvaneAuthError.h"
#include "base/log/Logger.h"
#include "os/MainBundle.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps one install token in the secret store and mirrors its presence in a flag that others can
// watch. An arriving token is saved, read back and then announced, so listeners find the flag
// already up to date. The store may be destroyed while one of its coroutines is suspended, so they
// hold their own reference to the secret store or check a QPointer before touching members again.
// The join questions are static and change no stored state; acting on the answer is left to the
// caller.
const Logger& linkLog()
{
    static const Logger logger(MainBundle::identifier().value_or(u"net.olvane.mac"_s),
                               u"InstallLink"_s);
    return logger;
}

bool isPresent(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

} // namespace

AlertPresenter::~AlertPresenter() = default;

InstallLinkStore::InstallLinkStore(std::shared_ptr<SecretStore> secrets, Clock* clock,
                                   QObject* parent)
    : QObject(parent)
    , started(clock->wallNow())
    , m_secrets(std::move(secrets))
    , m_clock(clock)
    , m_startedContinuous(clock->continuousNow())
{
    // The task runs up to its first suspension here and finishes later; until then `waiting` is
    // false even if a token is stored.
    refreshWaiting();
}

InstallLinkStore& InstallLinkStore::shared()
{
    static auto* store = new InstallLinkStore(sharedSecretStore());
    return *store;
}

void InstallLinkStore::setWaiting(bool waiting)
{
    if (m_waiting == waiting) {
        return;
    }
    // Set before the signal, so a slot that calls waiting() reads the new value.
    m_waiting = waiting;
    Q_EMIT waitingChanged(waiting);
}

QCoro::Task<> InstallLinkStore::refreshWaiting()
{
    QPointer<InstallLinkStore> self(this);
    const std::optional<QString> token = co_await storedToken();
    // The pointer is null if the store was destroyed during the read; setWaiting would then use a
    // dead object.
    if (self) {
        setWaiting(token.has_value());
    }
}

QCoro::Task<> InstallLinkStore::receive(QString token)
{
    QPointer<InstallLinkStore> self(this);
    co_await saveToken(std::move(token));
    if (!self) {
        co_return;
    }
    // saveToken reports no failure to its caller, so the truth is read back. After a failed write
    // an older token may still be there and keeps `waiting` true; the signal below is sent in
    // either case.
    const std::optional<QString> stored = co_await storedToken();
    if (!self) {
        co_return;
    }
    setWaiting(stored.has_value());
    Q_EMIT installLinkReceived();
}

QCoro::Task<> InstallLinkStore::saveToken(QString token)
{
    // One replacing write: removing the old token first would lose it whenever the write fails.
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    const Result<void> written = co_await secrets->write(service, account, token.toUtf8());
    if (!written) {
        linkLog().error("couldn't keep the link: %1", secretStoreStatus(written.error()));
    }
}

QCoro::Task<std::optional<QString>> InstallLinkStore::storedToken()
{
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    const Result<std::optional<QByteArray>> read = co_await secrets->read(service, account);
    // A failed read, a missing item and invalid UTF-8 all look the same to the caller. An empty
    // item still counts as a stored token.
    if (!read || !*read || !QByteArrayView(**read).isValidUtf8()) {
        co_return std::nullopt;
    }
    co_return QString::fromUtf8(**read);
}

// Leaves `waiting` as it was, and a failed removal is not reported; refreshWaiting brings the flag
// back in line with the store.
QCoro::Task<> InstallLinkStore::removeToken()
{
    const std::shared_ptr<SecretStore> secrets = m_secrets;
    const Result<void> removed = co_await secrets->remove(service, account);
    (void)removed;
}

QCoro::Task<> InstallLinkStore::waitForLaunchLink(CancellationToken cancel)
{
    QPointer<InstallLinkStore> self(this);
    const std::optional<QString> token = co_await storedToken();
    if (!self || token) {
        co_return;
    }
    // Time already spent since creation counts: 400 ms after it, 1100 ms remain. No member is used
    // after the sleep, so `self` needs no second check.
    const Duration elapsed = m_clock->continuousNow() - m_startedContinuous;
    co_await m_clock->sleep(kLaunchLinkWait - elapsed, cancel, ClockKind::continuous);
}

QString InstallLinkStore::joinTitle(const std::optional<QString>& companyName,
                                    const std::optional<QString>& email)
{
    // An empty name or e-mail is treated like an absent one, so the title never shows a gap.
    QString title =
        u"Join this computer to "_s + (isPresent(companyName) ? *companyName : u"your company"_s);
    if (isPresent(email)) {
        title += u" as "_s + *email;
    }
    return title + u'?';
}

AlertRequest InstallLinkStore::joinQuestion(const std::optional<QString>& companyName,
                                            const std::optional<QString>& email)
{
    // confirmJoin tests for button 0, so "Join" must stay first in the list.
    return AlertRequest{joinTitle(companyName, email),
                        u"Your company's install link adds it to Olvane straight away."_s,
                        {u"Join"_s, u"Not now"_s},
                        1};
}

AlertRequest InstallLinkStore::ownershipQuestion()
{
    return AlertRequest{u"Is this a company computer?"_s,
                        u"An admin approves a personal computer before it joins."_s,
                        {u"Yes, it's the company's"_s, u"No, it's my own"_s},
                        1};
}

// The texts are taken by value and live in the coroutine while an alert is open; `alerts` is a
// reference and must outlive the whole task.
QCoro::Task<JoinAnswer> InstallLinkStore::confirmJoin(AlertPresenter& alerts,
                                                      std::optional<QString> companyName,
                                                      std::optional<QString> email)
{
    alerts.activateApp();
    const std::optional<int> join = co_await alerts.show(joinQuestion(companyName, email));
    // An empty optional is unequal to 0, so an alert that ends without a choice also means not
    // now.
    if (join != 0) {
        co_return JoinAnswer::notNow;
    }
    const std::optional<int> owner = co_await alerts.show(ownershipQuestion());
    // Here an empty optional gives personal, the answer that claims no company ownership.
    co_return owner == 0 ? JoinAnswer::company : JoinAnswer::personal;
}

} // namespace olvane
