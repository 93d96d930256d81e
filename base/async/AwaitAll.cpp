// Awaiting several tasks that yield nothing.
#include "base/async/AwaitAll.h"

namespace olvane {
namespace {

QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await task;
    co_return true;
}

} // namespace

QCoro::Task<> awaitAll(std::vector<QCoro::Task<>> tasks)
{
    std::vector<QCoro::Task<bool>> wrapped;
    wrapped.reserve(tasks.size());
    for (auto& t : tasks) {
        wrapped.push_back(asBool(std::move(t)));
    }
    co_await awaitAll(std::move(wrapped));
}

} // namespace olvane
