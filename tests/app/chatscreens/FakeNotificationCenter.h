// FakeNotificationCenter: a notification centre that records what the chat screens post.
#pragma once

#include "os/UserNotifications.h"

#include <QList>

namespace olvane::test {

/// Records each request and answers with `accepts` (false: the desktop refused it).
class FakeNotificationCenter final : public UserNotificationCenter
{
public:
    void setCategories(QList<UserNotificationCategory>) override {}
    QCoro::Task<bool> add(UserNotificationRequest request) override
    {
        added.append(std::move(request));
        co_return accepts;
    }
    QCoro::Task<> removeAllDelivered() override { co_return; }

    QList<UserNotificationRequest> added;
    bool accepts = true;
};

} // namespace olvane::test
