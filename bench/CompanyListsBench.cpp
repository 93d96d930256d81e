// The all-devices and people lists of a company of 300 people and 500 devices (with 40
// registrations waiting) on the main thread: building the lists, filtering them, and typing one
// character into each screen's search field (the turn of the event loop that handles the key, and
// the worst of the turns after it), and the lists changing under a shown screen, the
// layout they cause included. Figures are the main thread's processor time (median and worst),
// with the machine's load beside them.
#include "app/admin/AllDevicesScreen.h"
#include "app/admin/EmployeesScreen.h"
#include "app/admin/FleetScreenHost.h"
#include "app/design/OVNType.h"
#include "app/platform/CompanyStore.h"
#include "app/platform/NetworkTransport.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakePlatform.h"
#include "tests/support/FakeTokenSource.h"
#include "tools/devplatform/RecordJson.h"

#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <memory>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

constexpr int kPeople = 300;
constexpr int kDevices = 500;
constexpr int kWaiting = 40;

const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(12, 0), Qt::UTC);

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Company
{
    std::vector<PlatformEmployee> employees;
    std::vector<PlatformAsset> assets;
    std::vector<PlatformRegisteredDevice> pending;

    Company()
    {
        const QStringList first = {u"Ana"_s,   u"Bo"_s,  u"Chen"_s, u"Dörte"_s, u"Émile"_s,
                                   u"Farah"_s, u"Gus"_s, u"Hana"_s, u"Ivo"_s,   u"Jun"_s};
        const QStringList last = {u"Lima"_s,   u"Berg"_s,  u"Wei"_s,   u"Schäfer"_s, u"Zola"_s,
                                  u"Haddad"_s, u"Olsen"_s, u"Novák"_s, u"Petrov"_s,  u"Sato"_s};
        for (int i = 0; i < kPeople; ++i) {
            PlatformEmployee e;
            e.id = u"emp-%1"_s.arg(i);
            e.referenceNumber = i + 1;
            e.name = first[i % 10] + u" "_s + last[(i / 10) % 10] + u" "_s + QString::number(i);
            e.email = u"person%1@example.com"_s.arg(i);
            e.orgUnit = u"/Company/Unit %1"_s.arg(i % 24);
            e.isActive = i % 40 != 0;
            e.mfaEnrolled = i % 9 == 0 ? std::optional<bool>(false) : std::optional<bool>(true);
            e.createdAt = kNow;
            employees.push_back(e);
        }
        const QStringList types = {u"mac"_s, u"windows"_s, u"iphone"_s, u"ipad"_s, u"other"_s};
        for (int i = 0; i < kDevices; ++i) {
            PlatformAsset a;
            a.id = u"as-%1"_s.arg(i);
            a.companyId = u"c"_s;
            a.employeeId =
                i % 11 == 0 ? std::nullopt : std::optional<QString>(u"emp-%1"_s.arg(i % kPeople));
            a.serialNumber = u"SER%1"_s.arg(i, 6, 10, QChar(u'0'));
            a.modelIdentifier = u"Model%1,%2"_s.arg(i % 17).arg(i % 3);
            a.hostname = u"host-%1"_s.arg(i);
            a.assetType = types[i % 5];
            a.status = i % 31 == 0 ? u"retired"_s : u"active"_s;
            a.sourceCompanion = i % 13 != 0;
            a.lastSeen = kNow.addSecs(-60 * (i % 50));
            a.firewallEnabled = i % 7 != 0;
            a.filevaultEnabled = true;
            a.createdAt = kNow;
            assets.push_back(a);
        }
        for (int i = 0; i < kWaiting; ++i) {
            PlatformRegisteredDevice r;
            r.id = u"rd-%1"_s.arg(i);
            r.companyId = u"c"_s;
            r.employeeEmail = u"Person%1@example.com"_s.arg(i * 7);
            r.serial = i % 4 == 0 ? u"SER%1"_s.arg(i, 6, 10, QChar(u'0')) : u"NEW%1"_s.arg(i);
            r.platform = i % 3 == 0 ? u"ios"_s : u"macos"_s;
            r.status = u"pending"_s;
            r.requestedAt = kNow.addSecs(-3600 * i);
            pending.push_back(r);
        }
    }
};

const Company& company()
{
    static const Company made;
    return made;
}

/// Typed text: each iteration types the next character of a search, then starts again.
const QStringList kTyping = {u"a"_s, u"an"_s, u"ana"_s, u"ana "_s, u"ana l"_s,  u"ana li"_s,
                             u""_s,  u"h"_s,  u"ho"_s,  u"hos"_s,  u"host-1"_s, u""_s};

void BM_BuildDeviceList(benchmark::State& state)
{
    const Company& c = company();
    for (auto _ : state) {
        const double start = threadCpuMs();
        FleetList list(c.employees, c.assets, c.pending, kNow);
        benchmark::DoNotOptimize(list.groups(FleetFilters()).size());
        state.SetIterationTime((threadCpuMs() - start) / 1000);
    }
}
BENCHMARK(BM_BuildDeviceList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_BuildPeopleList(benchmark::State& state)
{
    const Company& c = company();
    for (auto _ : state) {
        const double start = threadCpuMs();
        EmployeeList list(c.employees, c.assets);
        benchmark::DoNotOptimize(list.groups(EmployeeFilters()).size());
        state.SetIterationTime((threadCpuMs() - start) / 1000);
    }
}
BENCHMARK(BM_BuildPeopleList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_FilterDeviceList(benchmark::State& state)
{
    const Company& c = company();
    const FleetList list(c.employees, c.assets, c.pending, kNow);
    int n = 0;
    for (auto _ : state) {
        FleetFilters filters;
        filters.query = kTyping[n++ % kTyping.size()];
        filters.statusFilter = n % 2 ? u"Reporting"_s : FleetFilters::kAnyStatus;
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(list.groups(filters).size());
        state.SetIterationTime((threadCpuMs() - start) / 1000);
    }
}
BENCHMARK(BM_FilterDeviceList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_FilterPeopleList(benchmark::State& state)
{
    const Company& c = company();
    const EmployeeList list(c.employees, c.assets);
    int n = 0;
    for (auto _ : state) {
        EmployeeFilters filters;
        filters.query = kTyping[n++ % kTyping.size()];
        filters.mfaFilter = n % 2 ? EmployeeFilters::kMfaOn : EmployeeFilters::kAnyMfa;
        const double start = threadCpuMs();
        benchmark::DoNotOptimize(list.groups(filters).size());
        state.SetIterationTime((threadCpuMs() - start) / 1000);
    }
}
BENCHMARK(BM_FilterPeopleList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

/// The screens over a company store loaded from a loopback platform.
struct Screens : FleetScreenHost
{
    test::FakePlatform platform;
    std::shared_ptr<test::FakeTokenSource> token = std::make_shared<test::FakeTokenSource>();
    std::shared_ptr<PlatformTransport> transport = std::make_shared<NetworkTransport>();
    CompanyStore store;
    /// The screens' clock: the devices' check-in times are read against it.
    test::FakeClock fakeClock{kNow};

    Screens()
    {
        const Company& c = company();
        platform.on(u"GET"_s, u"/employees"_s,
                    test::FakeReply::json(200, devplatform::toJsonArray(c.employees)));
        platform.on(u"GET"_s, u"/assets"_s,
                    test::FakeReply::json(200, devplatform::toJsonArray(c.assets)));
        platform.on(u"GET"_s, u"/registered-devices"_s,
                    test::FakeReply::json(200, devplatform::toJsonArray(c.pending)));
        platform.on(u"GET"_s, u"/compliance/my-devices"_s,
                    test::FakeReply::json(200, nlohmann::json::array()));
        test::finish(store.refresh(makeClient(), true, 59, {}), std::chrono::seconds(30));
    }

    CompanyStore& companyStore() override { return store; }
    Clock& clock() override { return fakeClock; }
    PlatformAPIClient makeClient() override
    {
        return PlatformAPIClient(token,
                                 PlatformAPIClient::Setup{platform.baseURL(), u"1.0"_s, transport});
    }
    std::optional<QString> userEmail() const override { return std::nullopt; }
    std::optional<QString> userProfilePicture() const override { return std::nullopt; }
    void followFleetRequests(QObject*, std::function<void(FleetRequest)>) override {}
    void followPersonRequests(QObject*, std::function<void(PlatformEmployee)>) override {}

    static void settle()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

/// The machine's load over the last minute, so that a figure can be read against it.
double loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    return file.readAll().split(' ').value(0).toDouble();
}

/// Median and worst of the samples, and the load, as the benchmark's counters.
void report(benchmark::State& state, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_cpu_ms"] = samples[samples.size() / 2];
        state.counters["worst_cpu_ms"] = samples.back();
    }
    state.counters["load_1min"] = loadAverage();
}

template <typename Screen>
void typeIntoScreen(benchmark::State& state)
{
    Screens screens;
    Screen screen(screens);
    screen.resize(1100, 760);
    screen.show();
    Screens::settle();
    // The screen is first painted and the rows around the view made before a person types.
    for (int turn = 0; turn < 30; ++turn) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    int n = 0;
    std::vector<double> samples;
    double laterWorst = 0;
    for (auto _ : state) {
        const QString text = kTyping[n++ % kTyping.size()];
        const double start = threadCpuMs();
        screen.setQuery(text);
        Screens::settle();
        const double cpu = threadCpuMs() - start;
        samples.push_back(cpu);
        state.SetIterationTime(cpu / 1000);
        // The loop turns between two keys: painting, and the rows around the view made a few
        // at a time; each is measured on its own.
        for (int turn = 0; turn < 10; ++turn) {
            const double later = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            laterWorst = std::max(laterWorst, threadCpuMs() - later);
        }
    }
    state.counters["later_turn_worst_cpu_ms"] = laterWorst;
    report(state, std::move(samples));
}

void BM_TypeIntoDevicesSearch(benchmark::State& state)
{
    typeIntoScreen<AllDevicesScreen>(state);
}
BENCHMARK(BM_TypeIntoDevicesSearch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(120);

void BM_TypeIntoPeopleSearch(benchmark::State& state)
{
    typeIntoScreen<EmployeesScreen>(state);
}
BENCHMARK(BM_TypeIntoPeopleSearch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

/// The store's lists change (every refresh does) while the screen is shown: the turn of the event
/// loop in which the screen makes its list again and the rows in view, laid out; then the later
/// turns that make the rows around the view and paint, each on its own (the worst of them).
/// With `minuteLater`, each change comes a minute after the last, as the screen's refreshes do,
/// so that most devices' check-in texts are new.
template <typename Screen>
void listsChange(benchmark::State& state, bool minuteLater = false)
{
    Screens screens;
    Screen screen(screens);
    screen.resize(1100, 760);
    screen.show();
    Screens::settle();
    // The rows around the view are made and the setup's own posted work is done, so that the
    // first change is measured alone.
    for (int turn = 0; turn < 30; ++turn) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    std::vector<double> samples;
    double laterWorst = 0;
    for (auto _ : state) {
        if (minuteLater) {
            screens.fakeClock.setWallBy(std::chrono::minutes(1));
        }
        const double start = threadCpuMs();
        Q_EMIT screens.store.assetsChanged();
        // The screen makes its list on the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        Screens::settle();
        const double cpu = threadCpuMs() - start;
        samples.push_back(cpu);
        state.SetIterationTime(cpu / 1000);
        for (int turn = 0; turn < 30; ++turn) {
            const double later = threadCpuMs();
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            laterWorst = std::max(laterWorst, threadCpuMs() - later);
        }
    }
    state.counters["later_turn_worst_cpu_ms"] = laterWorst;
    report(state, std::move(samples));
}

void BM_DevicesListChanges(benchmark::State& state)
{
    listsChange<AllDevicesScreen>(state);
}
BENCHMARK(BM_DevicesListChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_DevicesListChangesAMinuteLater(benchmark::State& state)
{
    listsChange<AllDevicesScreen>(state, true);
}
BENCHMARK(BM_DevicesListChangesAMinuteLater)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

void BM_PeopleListChanges(benchmark::State& state)
{
    listsChange<EmployeesScreen>(state);
}
BENCHMARK(BM_PeopleListChanges)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
} // namespace olvane

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    olvane::OVNType::installFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
