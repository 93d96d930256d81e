// The app-event queue: recording, the file, the give-up rules and delivery passes.
#include "app/platform/AppEventQueue.h"

#include "base/async/Resumption.h"
#include "base/files/Files.h"
#include "base/log/Console.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Keeps the app's events in a JSON file and delivers them in list order, skipping those not yet
// due. record() appends to pending, saves and asks for a flush; flush() lets one pass run at a
// time, and flushPass() sends due events, then removes them, with a delivered one's id kept in
// sent, or leaves them queued, often with a back-off in retry. start() must supply a sender before
// anything goes out; after that, connectivity updates and a timer flush too. The queue can be
// destroyed or its lists changed during a co_await, so the coroutines check a QPointer and look
// events up by key.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
constexpr qint64 kTickSeconds = 300;
// 500 events of a few kilobytes each at most; anything far larger is not a queue file.
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

void printLine(const QString& text)
{
    Console::line(u"[AppEvents] "_s + text);
}

QString plural(qsizetype count)
{
    return count == 1 ? QString() : u"s"_s;
}

/// The first free "<file>.bad" name, then "<file>.bad-2", ..., so an earlier one is kept.
QString asideTarget(const QString& path)
{
    QString target = path + u".bad"_s;
    for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n) {
        target = path + u".bad-"_s + QString::number(n);
    }
    return target;
}

} // namespace

// Until they are replaced, both providers return nothing, so events can be recorded before
// start().
AppEventQueue::AppEventQueue(QString filePath_, Clock* clock,
                             std::shared_ptr<ConnectivitySource> connectivity, QObject* parent)
    : QObject(parent)
    , filePath(std::move(filePath_))
    , deviceID([] { return std::optional<QString>(); })
    , person([] { return std::optional<QString>(); })
    , m_clock(clock)
    , m_connectivity(connectivity ? std::move(connectivity) : LiveConnectivity::shared())
    , m_writer(filePath, kFileMode, kFolderMode, [this](const Result<void>& written) {
        if (!written) {
            // Console lines come from the main thread, in order with the others.
            const QString message = written.error().message;
            // The queue is the context object, so Qt drops the queued call if the queue is
            // destroyed first.
            QMetaObject::invokeMethod(
                this, [message] { printLine(u"couldn't save the queue: "_s + message); },
                Qt::QueuedConnection);
        }
    })
{
    load();
}

// Cancels a send in progress; when flushPass() resumes, it finds its QPointer null and touches no
// member.
AppEventQueue::~AppEventQueue()
{
    m_sending.cancel();
}

AppEventQueue& AppEventQueue::shared()
{
    static auto* queue = new AppEventQueue(defaultFilePath());
    // A static initializer runs once, so repeated calls to shared() register a single exit
    // routine.
    static const bool flushedAtExit = [] {
        // Never freed, so the last saves are waited for when the application ends.
        qAddPostRoutine([] { queue->waitForSaves(); });
        return true;
    }();
    (void)flushedAtExit;
    return *queue;
}

QString AppEventQueue::defaultFilePath()
{
    return applicationDataFolder() + u"/app-events.json"_s;
}

// Fills the three containers and restores what they must agree on: unique keys, at most
// kMaxPending events, and retry entries just for pending ones. A file that doesn't exist leaves
// the queue empty without a message.
void AppEventQueue::load()
{
    (void)removeLeftoverTemporaries(filePath);
    Result<QByteArray> bytes = readFileCapped(filePath, kMaxFileBytes, /*noFollow=*/true);
    if (!bytes) {
        if (bytes.error().code != FileError::kNotFound) {
            // Nothing says the content is bad (a permission, an I/O error, too many open files):
            // keep the file for a later launch and never write over it.
            m_keepFile = true;
            printLine(u"the queue couldn't be read ("_s + bytes.error().message +
                      u"); keeping the file and working from memory"_s);
        }
        return;
    }
    AppEventsLoaded loaded = decodeAppEvents(*bytes);
    if (loaded.damaged) {
        // The damaged file is moved away before a save can replace it, while the records that read
        // go on in memory. If the move fails, m_keepFile stops save() from writing over it.
        const QString target = asideTarget(filePath);
        const int moved = ::rename(QFile::encodeName(filePath).constData(),
                                   QFile::encodeName(target).constData());
        // Taken straight after rename(), because later calls can change errno.
        const int errorNumber = errno;
        if (moved == 0) {
            printLine(u"the queue couldn't be read; kept as "_s + QFileInfo(target).fileName());
        } else {
            m_keepFile = true;
            printLine(u"the queue couldn't be read, nor set aside ("_s +
                      QString::fromLocal8Bit(std::strerror(errorNumber)) +
                      u"); keeping the file and working from memory"_s);
        }
    }
    QList<AppEvent> events;
    QSet<QString> keys;
    // Of two events with the same key, the first in file order is kept.
    for (AppEvent& event : loaded.stored.pending) {
        if (!keys.contains(event.key)) {
            keys.insert(event.key);
            events.append(std::move(event));
        }
    }
    // Cuts from the front, where the earliest recorded events are.
    if (events.size() > kMaxPending) {
        events = events.mid(events.size() - kMaxPending);
    }
    pending = std::move(events);
    sent = std::move(loaded.stored.sent);
    retry.clear();
    for (auto it = loaded.stored.retry.begin(); it != loaded.stored.retry.end(); ++it) {
        if (isPending(it.key())) {
            retry.insert(it.key(), it.value());
        }
    }
}

// Writes the complete state each time, not just the change. With m_keepFile set, recording and
// delivery go on from memory but nothing reaches the disk.
void AppEventQueue::save()
{
    if (m_keepFile) {
        return;
    }
    m_writer.write(encodeAppEvents(AppEventsStored{pending, sent, retry}));
}

void AppEventQueue::waitForSaves()
{
    m_writer.waitUntilWritten();
}

bool AppEventQueue::isPending(const QString& key) const
{
    return pendingEvent(key) != nullptr;
}

// The result points into pending and is good only until that list changes, so copy the event
// before a co_await.
const AppEvent* AppEventQueue::pendingEvent(const QString& key) const
{
    for (const AppEvent& event : pending) {
        if (event.key == key) {
            return &event;
        }
    }
    return nullptr;
}

std::optional<QString> AppEventQueue::personOfEvent(const QString& key) const
{
    if (const AppEvent* event = pendingEvent(key)) {
        return event->person;
    }
    const auto it = sent.find(key);
    return it == sent.end() ? std::nullopt : it->person;
}

// The key must not be a reference into pending: removeIf() moves and destroys elements while the
// lambda still reads it. The back-off goes too, so retry keeps no entry without an event.
void AppEventQueue::removeEvent(const QString& key)
{
    pending.removeIf([&key](const AppEvent& event) { return event.key == key; });
    retry.remove(key);
}

// Returns the new event's key, which a later call can pass as follows: first a pending event, say,
// then a succeeded one that names it.
QString AppEventQueue::record(QString eventName, AppEventOutcome outcome,
                              std::optional<QString> reason, QMap<QString, QString> details,
                              std::optional<QString> follows, std::optional<QString> device)
{
    AppEvent event;
    event.key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    event.event = std::move(eventName);
    event.happenedAt = now();
    event.deviceID = device ? std::move(device) : deviceID();
    event.outcome = outcome;
    if (outcome == AppEventOutcome::failed) {
        // Keeps the rule that a failed event has a non-empty reason. For other outcomes a given
        // reason is dropped.
        event.reason = reason && !reason->isEmpty() ? *reason : u"Failed"_s;
    }
    event.details = std::move(details);
    event.followsKey = follows;
    // An outcome belongs to the owner of the event it follows, even if someone else has signed in
    // since.
    if (follows) {
        event.person = personOfEvent(*follows);
    } else if (const auto who = person()) {
        event.person = who->toLower();
    }

    const qsizetype before = pending.size();
    pending.append(event);
    if (before >= kMaxPending) {
        const qsizetype excess = pending.size() - kMaxPending;
        printLine(QString::number(excess) + u" oldest action"_s + plural(excess) +
                  u" given up on: more than "_s + QString::number(kMaxPending) + u" waiting"_s);
        // Keys are copied first because removeEvent() shifts pending. When the queue was exactly
        // full, excess is 1 and the front event goes.
        QStringList oldest;
        for (qsizetype i = 0; i < excess; ++i) {
            oldest.append(pending.at(i).key);
        }
        for (const QString& key : oldest) {
            removeEvent(key);
        }
    }
    save();
    flushSoon(this);
    return event.key;
}

// record() doesn't await this, so the queue may be gone when the event loop comes back here; hence
// the QPointer and the check after the yield.
QCoro::Task<> AppEventQueue::flushSoon(QPointer<AppEventQueue> queue)
{
    co_await yieldToEventLoop();
    if (queue) {
        co_await queue->flush();
    }
}

// Clears sent as well, so that ids given by one platform aren't used as follows with another.
void AppEventQueue::discardAll()
{
    if (pending.isEmpty() && sent.isEmpty() && retry.isEmpty()) {
        return;
    }
    printLine(QString::number(pending.size()) + u" action"_s + plural(pending.size()) +
              u" recorded against another platform dropped"_s);
    pending.clear();
    sent.clear();
    retry.clear();
    save();
}

// The events stay queued and are due again at the next pass, which this doesn't start itself.
void AppEventQueue::forgetRetries()
{
    if (retry.isEmpty()) {
        return;
    }
    retry.clear();
    save();
}

void AppEventQueue::prune()
{
    const QDateTime t = now();
    QStringList givenUp;
    for (const AppEvent& event : pending) {
        // Negative when the event is dated ahead of the clock, as after the clock is set back;
        // -age is then how far ahead it is.
        const qint64 age = event.happenedAt.secsTo(t);
        if (age > kKeepSeconds || -age > kFutureSeconds) {
            printLine(event.event + u" given up on: queued "_s +
                      event.happenedAt.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s) +
                      u" +0000, past the 30-day cap"_s);
            givenUp.append(event.key);
        }
    }
    for (const QString& key : givenUp) {
        removeEvent(key);
    }
    for (auto it = sent.begin(); it != sent.end();) {
        if (it->at.secsTo(t) > kKeepSeconds) {
            it = sent.erase(it);
        } else {
            ++it;
        }
    }
    // Expired sent records alone don't cause a write; they leave the file with the next save.
    if (!givenUp.isEmpty()) {
        save();
    }
}

// The event may have left the queue during a send, hence the check. A key without an entry reads
// as count 0, so the waits run 60, 120, 240, 480, 960 and 1920 seconds; from the seventh on, 3840
// is cut to 3600. Limiting the exponent to 6 keeps the shift from overflowing.
void AppEventQueue::scheduleRetry(const QString& key)
{
    if (!isPending(key)) {
        return;
    }
    const qint64 count = std::min(retry.value(key).count + 1, AppEventRetry::kMaxCount);
    const qint64 exponent = std::clamp<qint64>(count - 1, 0, 6);
    const qint64 wait = std::min<qint64>(60LL << exponent, 3600);
    retry.insert(key, AppEventRetry{count, now().addSecs(wait)});
}

void AppEventQueue::start(std::shared_ptr<AppEventSending> sender_, Provider person_)
{
    // Set before the loops start, because the tick loop flushes before its first sleep and flush()
    // does nothing without a sender.
    sender = std::move(sender_);
    person = std::move(person_);
    QPointer<AppEventQueue> self(this);
    std::shared_ptr<ConnectivitySource> source = m_connectivity;
    m_watch.start([self, source](CancellationToken cancel) {
        return watchConnectivity(self, source, std::move(cancel));
    });
    // Unlike the queue, the clock is held by a bare pointer, so it must outlive the tick loop.
    Clock* clock = m_clock;
    m_tick.start([self, clock](CancellationToken cancel) {
        return tickLoop(self, clock, std::move(cancel));
    });
}

QCoro::Task<> AppEventQueue::watchConnectivity(QPointer<AppEventQueue> queue,
                                               std::shared_ptr<ConnectivitySource> source,
                                               CancellationToken cancel)
{
    AsyncStream<bool> updates = source->updates();
    // Cancels the stream so that the wait in next() can end. Being declared after updates, the
    // handler is destroyed before the stream its callback refers to.
    CancellationHandler stop(cancel, [&updates] { updates.cancel(); });
    for (;;) {
        std::optional<bool> usable = co_await updates.next();
        if (!usable || cancel.isCancelled()) {
            co_return;
        }
        if (*usable && queue) {
            co_await queue->flush();
        }
    }
}

QCoro::Task<> AppEventQueue::tickLoop(QPointer<AppEventQueue> queue, Clock* clock,
                                      CancellationToken cancel)
{
    for (;;) {
        if (cancel.isCancelled()) {
            co_return;
        }
        // Flushes before the first sleep; each later sleep starts when the flush before it has
        // ended.
        if (queue) {
            co_await queue->flush();
        }
        const bool slept = co_await clock->sleep(seconds(kTickSeconds), cancel);
        if (!slept) {
            co_return;
        }
    }
}

QCoro::Task<> AppEventQueue::flush()
{
    if (!sender) {
        co_return;
    }
    // A second caller doesn't wait for the running pass but leaves a note in flushAgain. An event
    // recorded during a pass isn't in its snapshot, so it needs the extra pass.
    if (flushing) {
        flushAgain = true;
        co_return;
    }
    flushing = true;
    flushAgain = false;
    QPointer<AppEventQueue> self(this);
    // Keeps the sender alive through all passes of this call, even if start() puts another in its
    // place.
    const std::shared_ptr<AppEventSending> via = sender;
    for (;;) {
        const bool completed = co_await flushPass(via);
        if (!self) {
            co_return;
        }
        // A pass that ended in trouble isn't repeated here even when flushAgain is set, which
        // avoids hammering a platform that is down. A later flush tries again.
        if (completed && flushAgain) {
            flushAgain = false;
            continue;
        }
        break;
    }
    flushing = false;
}

QCoro::Task<bool> AppEventQueue::flushPass(std::shared_ptr<AppEventSending> via)
{
    QPointer<AppEventQueue> self(this);
    prune();
    std::optional<QString> held;
    // Walks a copy, since pending can change during a send; each key is checked against the live
    // list before use.
    const QList<AppEvent> snapshot = pending;
    for (const AppEvent& listed : snapshot) {
        const QString key = listed.key;
        if (!isPending(key)) {
            continue;
        }
        if (retry.contains(key) && now() < retry.value(key).notBefore) {
            continue;
        }

        // An event without a person goes out whoever is signed in; one with a person only as
        // that person, and waits while nobody is known.
        if (const std::optional<QString> owner = pendingEvent(key)->person) {
            const std::optional<QString> who = person();
            if (!who) {
                continue;
            }
            // record() stored the owner in lower case, so the current person is lowered to match.
            if (who->toLower() != *owner) {
                printLine(listed.event + u" was someone else's; not sending it as this person"_s);
                removeEvent(key);
                save();
                continue;
            }
        }

        std::optional<QString> follows;
        if (listed.followsKey) {
            // Say A is queued, then B following A. Once A is delivered, sent holds its platform
            // id, and B can go out in the same pass with that id. While A still waits, B is
            // skipped; with A in neither place, B is given up.
            const auto record = sent.find(*listed.followsKey);
            if (record != sent.end()) {
                follows = record->id;
            } else if (isPending(*listed.followsKey)) {
                continue;
            } else {
                printLine(listed.event + u" given up on: the action it follows was given up on, "
                                         u"or its id is unknown"_s);
                removeEvent(key);
                save();
                continue;
            }
        }

        // Not null, as nothing has been awaited since isPending(). The copy stays usable after the
        // send, when the listed event may be gone.
        const AppEvent event = *pendingEvent(key);
        PlatformResult<AppEventReply> reply = co_await via->send(event, follows, m_sending.token());
        if (!self) {
            co_return false;
        }
        if (!reply) {
            // A timeout is charged to this event, which backs off; after other failures it stays
            // due. Either way the pass ends, and a held event gets no back-off.
            if (reply.failure().isNetwork(URLError::Code::timedOut)) {
                scheduleRetry(key);
                save();
            }
            co_return false;
        }

        const AppEventVerdict verdict = reply->verdict();
        const qint64 age = event.happenedAt.secsTo(now());
        const bool dayOld = age >= kFutureSeconds;
        // Final means the answer concerns this event alone, so the pass may go on. A routed 403
        // with an unfamiliar code is final though its verdict is retry; a 401, 429, 503 or
        // unrouted 500 is not, since it may affect other events too.
        const bool final =
            verdict == AppEventVerdict::sent || verdict == AppEventVerdict::refused ||
            (verdict == AppEventVerdict::retryForADay && dayOld) ||
            (reply->routed && reply->status <= 499 && reply->status != 401 && reply->status != 429);
        if (!final) {
            // The first answer that isn't final is only held, and the next event serves as a
            // probe. If A and then B get 503, the pass ends and neither backs off.
            if (!held) {
                held = key;
                continue;
            }
            save();
            co_return false;
        }
        // Another event got a final answer, so the trouble was the held event's own: if A got 503
        // and B 200, A now waits at least 60 seconds.
        if (held) {
            scheduleRetry(*held);
            held.reset();
        }
        switch (verdict) {
        case AppEventVerdict::sent:
            // Without an id nothing goes into sent, so an event that follows this one is given up
            // on later.
            if (reply->id) {
                sent.insert(key, AppEventSent{*reply->id, now(), event.person});
            } else {
                printLine(event.event +
                          u" sent, but its id couldn't be read; an outcome can't follow it"_s);
            }
            removeEvent(key);
            break;
        case AppEventVerdict::refused:
            printLine(event.event + u" refused (HTTP "_s + QString::number(reply->status) + u" "_s +
                      reply->code.value_or(QString()) + u"); not sending it again"_s);
            removeEvent(key);
            break;
        case AppEventVerdict::retryForADay:
            if (dayOld) {
                printLine(event.event + u" given up on: HTTP "_s + QString::number(reply->status) +
                          u" for a day since it was queued"_s);
                removeEvent(key);
                break;
            }
            scheduleRetry(key);
            break;
        // Reached by routed answers that are final for the pass but not for the event, which stays
        // queued.
        case AppEventVerdict::retry:
            scheduleRetry(key);
            break;
        }
        save();
    }
    // An event still held had no later final answer to compare with. Returning false keeps flush()
    // from sending it again at once.
    co_return !held;
}

// Stores the current version on every call, so a change is reported once. The first launch has
// nothing stored and returns false; "1.4" followed by "1.5" returns true with previous set to
// "1.4". A step back to an older version counts too.
bool launchedVersionChange(Defaults& defaults, const QString& current, QString* previous)
{
    const std::optional<QString> last = defaults.stringValue(u"ovn.lastLaunchedVersion"_s);
    defaults.setString(u"ovn.lastLaunchedVersion"_s, current);
    if (previous && last) {
        *previous = *last;
    }
    return last && *last != current;
}

void recordAppUpdateInstall(AppEventQueue& queue, Defaults& defaults,
                            const std::optional<QString>& shortVersion)
{
    // Returns before the stored version is touched, so an unknown version can't overwrite the last
    // known one.
    if (!shortVersion || shortVersion->isEmpty()) {
        return;
    }
    QString previous;
    if (!launchedVersionChange(defaults, *shortVersion, &previous)) {
        return;
    }
    QMap<QString, QString> details;
    details.insert(u"from_version"_s, previous);
    details.insert(u"to_version"_s, *shortVersion);
    queue.record(u"app_update_install"_s, AppEventOutcome::succeeded, std::nullopt,
                 std::move(details), std::nullopt);
}

} // namespace olvane
