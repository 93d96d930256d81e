// olvane-public-address: the device monitor's public-address lookup in a process of its own, so
// that the app does not keep TLS and its libraries for one request a start. Arguments: as
// PublicAddressHelper::arguments makes them. Writes the address and exits 0, or exits 1.
#include "os/state/PublicAddress.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const std::optional<olvane::PublicAddressLookup::Setup> setup =
        olvane::PublicAddressHelper::setupFrom(QCoreApplication::arguments().mid(1));
    if (!setup) {
        std::fputs("usage: olvane-public-address --timeout-ms N https://service/...\n", stderr);
        return 2;
    }
    olvane::PublicAddressLookup lookup(*setup);
    const std::optional<QString> address = QCoro::waitFor(lookup.lookup());
    // One more turn of the loop: the lookup's cancelled timer and its reply end there.
    QTimer::singleShot(0, &application, &QCoreApplication::quit);
    QCoreApplication::exec();
    if (!address) {
        return 1;
    }
    std::printf("%s\n", address->toLatin1().constData());
    return 0;
}
