// A program that quits while the shared transport has a request in flight: it sends to the address
// it is given, quits when its standard input becomes readable, and prints how the request ended
// once the event loop has stopped.
#include "app/platform/NetworkTransport.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

QCoro::Task<> sendOnce(std::shared_ptr<PlatformTransport> transport, PlatformRequest request,
                       std::shared_ptr<std::optional<QString>> outcome)
{
    const auto result = co_await transport->send(std::move(request), {});
    if (result.ok()) {
        outcome->emplace(u"answered"_s);
    } else if (result.failure().isNetwork(URLError::Code::cancelled)) {
        outcome->emplace(u"cancelled"_s);
    } else {
        outcome->emplace(u"failed: "_s + result.failure().logText());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    PlatformRequest request;
    request.method = "GET";
    request.url = QUrl(QCoreApplication::arguments().value(1));
    auto outcome = std::make_shared<std::optional<QString>>();
    sendOnce(NetworkTransport::shared(), std::move(request), outcome);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, &QCoreApplication::quit);
    const int code = QCoreApplication::exec();
    std::printf("%s\n", outcome->has_value() ? qPrintable(**outcome) : "still waiting");
    return code;
}
