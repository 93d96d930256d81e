// A program that links the bundle collection alone: collects the file named by its first argument
// into a bundle under the folder named by its second, and says how many replacements it made.
#include "app/bundles/BundleCollector.h"

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// In an optional: waitFor needs a result it can make empty.
QCoro::Task<std::optional<olvane::Result<olvane::CollectedBundle>>>
collectOne(olvane::BundleCollector collector, olvane::AppRecipe recipe)
{
    auto result = co_await collector.collect(std::move(recipe), {}, true, std::nullopt);
    co_return result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE TEMP\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    olvane::BundleCollector collector;
    collector.temporaryDirectory = QString::fromLocal8Bit(argv[2]);
    collector.resolveLocalFiles = [file](const olvane::AppRecipe&, const QString&,
                                         const QDateTime&) {
        olvane::ResolvedRecipeFile resolved;
        resolved.sourceId = u"app_logs"_s;
        resolved.url = file;
        return QList<olvane::ResolvedRecipeFile>{resolved};
    };
    olvane::AppRecipe recipe;
    recipe.id = u"example.app"_s;
    recipe.title = u"Example App"_s;
    recipe.windowHours = 72;
    recipe.maxBundleBytes = 1 << 20;
    olvane::AppRecipe::Platform mac;
    mac.files = {{u"app_logs"_s, olvane::AppRecipe::Root::userLogs, u"x"_s, u"*"_s, 1, 1 << 20}};
    recipe.mac = mac;
    const auto result = QCoro::waitFor(collectOne(collector, recipe));
    if (!result || !result->ok()) {
        std::fprintf(stderr, "collection failed: %s\n",
                     result ? qPrintable(result->error().message) : "no result");
        return 1;
    }
    std::printf("redactions %lld\n",
                static_cast<long long>(result->value().manifest.redactions.value(u"email"_s)));
    result->value().removeWorkDir();
    return 0;
}
