// FakeSecretStore: an in-memory secret store for tests, with scripted failures.
#pragma once

#include "app/signin/SecretStore.h"

#include <QMap>
#include <QPair>

#include <optional>

namespace olvane::test {

// Keeps secrets in a map keyed by the service and account pair. Each coroutine first counts its
// call, then checks its own scripted failure, and touches the map only when none is set, so the
// counters include failed calls. Tests can fill or inspect the map through items and item(), which
// bypass both the counters and the failures.
class FakeSecretStore final : public SecretStore
{
public:
    using Key = QPair<QString, QString>;

    QCoro::Task<Result<std::optional<QByteArray>>> read(QString service, QString account) override
    {
        ++reads;
        if (readFailure) {
            // Returned through a local copy so the scripted error stays set and later reads fail
            // the same way.
            Error copy = *readFailure;
            co_return copy;
        }
        const auto found = items.constFind(Key(service, account));
        if (found == items.constEnd()) {
            // An absent item is a success holding an empty optional, not an error.
            co_return std::optional<QByteArray>();
        }
        co_return std::optional<QByteArray>(*found);
    }

    QCoro::Task<Result<void>> write(QString service, QString account, QByteArray secret) override
    {
        ++writes;
        if (writeFailure) {
            Error copy = *writeFailure;
            co_return copy;
        }
        items.insert(Key(service, account), secret);
        co_return Result<void>();
    }

    QCoro::Task<Result<void>> remove(QString service, QString account) override
    {
        ++removals;
        if (removeFailure) {
            Error copy = *removeFailure;
            co_return copy;
        }
        // Removing a pair that is not held still succeeds.
        items.remove(Key(service, account));
        co_return Result<void>();
    }

    std::optional<QByteArray> item(const QString& service, const QString& account) const
    {
        const auto found = items.constFind(Key(service, account));
        return found == items.constEnd() ? std::nullopt : std::optional<QByteArray>(*found);
    }

    QMap<Key, QByteArray> items;
    /// When set, the matching operation fails with it and changes nothing.
    std::optional<Error> readFailure;
    std::optional<Error> writeFailure;
    std::optional<Error> removeFailure;
    int reads = 0;
    int writes = 0;
    int removals = 0;
};

} // namespace olvane::test
