// The print capability: lpstat runs and parsing, IPP state reasons over HTTP, and the merge.
#include "app/observation/LivePrintCapabilities.h"

#include "app/observation/ObservationLog.h"
#include "app/observation/PrintParsing.h"
#include "base/async/Deadline.h"
#include "base/async/OneShot.h"
#include "base/async/Resumption.h"
#include "base/log/Logger.h"
#include "os/LoopbackHost.h"
#include "os/process/ProcessRunner.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <variant>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Lists printers and queued jobs by running lpstat and parsing its text, and adds each printer's
// state reasons from an IPP request over HTTP. For the printer list, four lpstat runs go side by
// side, the queues they name are then queried side by side, and mergePrinters joins the results. A
// part that fails, times out or is cancelled counts as empty instead of failing the call. The
// coroutines work on copies of the tools, address and clock pointer, so they do not read the
// object after a wait.
const Logger& livePrintLogger()
{
    static const Logger value(ObservationLog::subsystem(), u"MacPrintCapabilities"_s);
    return value;
}

/// One POST of an IPP body; the answer's body when the status is 200, else nothing.
QCoro::Task<std::optional<QByteArray>> postIpp(QUrl url, QByteArray body, CancellationToken cancel)
{
    // Lives in the coroutine frame, so it lasts through the wait for the reply below.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/ipp"_s);
    // A redirect is not followed: it comes back with its own status and fails the test for 200, so
    // the request goes to no address but the one given.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = manager.post(request, body);
    OneShot<std::monostate> finished;
    // Also fires after an abort, so the wait below ends for a cancel or an oversized body as well
    // as for a normal answer.
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [finished] { finished.resume(std::monostate{}); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // Nothing is read until the end, so the bytes available are the whole body so far, and a
        // body that is too long is cut off while it still arrives.
        if (reply && reply->bytesAvailable() > LivePrintLimits::kIppBodyCap) {
            reply->abort();
        }
    });
    QPointer<QObject> home = currentThreadContext();
    CancellationHandler onCancel(cancel, [home, reply] {
        // A cancel may come from any thread, but a reply may be used only on its own, so the abort
        // is posted there. The QPointer is tested then, as the reply may be gone by that time.
        postTo(home, [reply] {
            if (reply) {
                reply->abort();
            }
        });
    });
    co_await finished;
    onCancel.reset();
    std::optional<QByteArray> answer;
    if (reply && reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        // Asks for one byte more than the cap to tell a body of exactly the cap, which is
        // accepted, from a longer one, which is dropped whole instead of being parsed cut short.
        answer = reply->read(LivePrintLimits::kIppBodyCap + 1);
        if (answer->size() > LivePrintLimits::kIppBodyCap) {
            answer.reset();
        }
    }
    if (reply) {
        // Not deleted directly, because this code may be running inside the reply's own finished
        // signal.
        reply->deleteLater();
    }
    co_return answer;
}

} // namespace

LivePrintCapabilities::LivePrintCapabilities()
    : LivePrintCapabilities(ToolTable::thisMachine(), PrintServiceAddress(), &Clock::system())
{}

LivePrintCapabilities::LivePrintCapabilities(ToolTable tools, PrintServiceAddress address,
                                             Clock* clock)
    : m_tools(std::move(tools))
    , m_address(std::move(address))
    , m_clock(clock)
{}

// Callers cannot tell a failed, timed-out or cancelled run from one that printed nothing: each
// gives an empty string, which the parsers then receive as their input.
QCoro::Task<QString> LivePrintCapabilities::runLpstat(ToolTable tools, QStringList arguments,
                                                      CancellationToken cancel)
{
    auto run = co_await ProcessRunner::run(tools.lpstatWith(arguments),
                                           LivePrintLimits::kToolTimeout, std::move(cancel));
    // Output that is not valid UTF-8 counts as empty: repaired text would show mangled queues.
    if (!run || run->timedOut || !run->validUtf8) {
        co_return QString();
    }
    co_return run->stdout;
}

QCoro::Task<Result<QList<PrinterInfo>>> LivePrintCapabilities::getPrinters(CancellationToken cancel)
{
    livePrintLogger().debug("querying CUPS and IPP...");
    // The four runs go at once; each is awaited in turn.
    const auto tools = m_tools;
    // Local copies, so that the steps after the awaits do not depend on this object.
    const auto address = m_address;
    auto* clock = m_clock;
    auto printersRun = runLpstat(tools, {u"-p"_s}, cancel);
    auto defaultRun = runLpstat(tools, {u"-d"_s}, cancel);
    auto acceptingRun = runLpstat(tools, {u"-a"_s}, cancel);
    auto jobsRun = runLpstat(tools, {u"-o"_s}, cancel);
    const auto printersOutput = co_await std::move(printersRun);
    const auto defaultOutput = co_await std::move(defaultRun);
    const auto acceptingOutput = co_await std::move(acceptingRun);
    const auto jobsOutput = co_await std::move(jobsRun);

    const auto defaultName = Lpstat::parseDefaultDestination(defaultOutput);
    const auto states = Lpstat::parsePrinterStates(printersOutput);
    const auto accepting = Lpstat::parseAcceptingStates(acceptingOutput);
    const auto counts = Lpstat::countJobsByPrinter(Lpstat::parseJobs(jobsOutput));
    // The queues from the -p run decide which printers are asked for state reasons; a name found
    // only in the other outputs gets no query.
    const auto names = states.keys();
    livePrintLogger().debug("found %1 printer(s), default=%2", std::int64_t(names.size()),
                            defaultName ? priv(*defaultName) : pub("none"));

    std::vector<QCoro::Task<QStringList>> queries;
    queries.reserve(std::size_t(names.size()));
    for (const auto& name : names) {
        // Starts every query before the first is awaited, so their time limits run side by side:
        // five silent printers cost about one timeout, not five.
        queries.push_back(stateReasons(address, clock, name, cancel));
    }
    QMap<QString, QStringList> reasons;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Awaited in the order of the names, so index i matches a printer with its own answer
        // whichever finishes first.
        auto keywords = co_await std::move(queries[std::size_t(i)]);
        reasons.insert(names[i], keywords);
    }
    co_return mergePrinters(states, defaultName, accepting, counts, reasons);
}

// The result is a success even when lpstat failed; the list is then empty.
QCoro::Task<Result<QList<PrintJob>>> LivePrintCapabilities::getQueuedJobs(CancellationToken cancel)
{
    livePrintLogger().debug("querying job queue...");
    auto run = runLpstat(m_tools, {u"-o"_s}, std::move(cancel));
    const auto output = co_await std::move(run);
    auto jobs = Lpstat::parseJobs(output);
    livePrintLogger().debug("%1 job(s) in queue", std::int64_t(jobs.size()));
    co_return jobs;
}

std::optional<QUrl> LivePrintCapabilities::printerAddress(const PrintServiceAddress& address,
                                                          const QString& queue)
{
    // Only a loopback host is accepted, so queue names are not sent to another computer. The names
    // "." and ".." are refused because percent-encoding leaves dots alone and they would act as
    // path steps.
    if (!isLoopbackHost(address.host) || queue.isEmpty() || queue == u"."_s || queue == u".."_s) {
        return std::nullopt;
    }
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(address.host);
    url.setPort(address.port);
    // Encoding keeps the queue in one path segment: "a/b" becomes "a%2Fb". StrictMode takes the
    // text as already encoded, where the default mode would encode the percent sign again.
    url.setPath(u"/printers/"_s + QString::fromLatin1(QUrl::toPercentEncoding(queue)),
                QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

// Not a coroutine itself: it copies the members into the arguments of stateReasons(), so the task
// does not depend on this object afterwards.
QCoro::Task<QStringList> LivePrintCapabilities::fetchStateReasons(QString queue,
                                                                  CancellationToken cancel) const
{
    return stateReasons(m_address, m_clock, std::move(queue), std::move(cancel));
}

// An empty list means either that the printer gave no reasons or that they could not be fetched.
QCoro::Task<QStringList> LivePrintCapabilities::stateReasons(PrintServiceAddress address,
                                                             Clock* clock, QString queue,
                                                             CancellationToken cancel)
{
    const auto url = printerAddress(address, queue);
    const auto body =
        Ipp::getPrinterStateReasonsRequest(u"ipp://"_s + address.host + u"/printers/"_s + queue);
    if (!url || !body) {
        co_return QStringList();
    }
    // Captures copies of the address and body, and postIpp takes them by value, so the request
    // does not depend on this lambda staying alive.
    auto exchange = [url = *url, body = *body](CancellationToken token) {
        return postIpp(url, body, std::move(token));
    };
    const auto answer = co_await Deadline::run(LivePrintLimits::kIppTimeout, std::move(exchange),
                                               std::move(cancel), *clock);
    // Two layers: the outer is empty when the deadline passed or the call was cancelled, the inner
    // when postIpp had no usable answer.
    if (!answer || !*answer) {
        co_return QStringList();
    }
    auto keywords = Ipp::stateReasons(**answer);
    if (!keywords.isEmpty()) {
        livePrintLogger().debug("[MacPrintCapabilities][ipp] %1 → %2", priv(queue),
                                priv(keywords.join(u", "_s)));
    }
    co_return keywords;
}

} // namespace olvane
