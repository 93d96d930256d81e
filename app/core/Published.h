// Published: one optional value that observers follow, current value first.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace olvane {

/// An observable optional value, main thread only. A follower is called at once and after every
/// write, for as long as its context object lives.
template <typename T>
class Published
{
public:
    const std::optional<T>& value() const { return m_value; }

    void set(std::optional<T> value)
    {
        m_value = std::move(value);
        std::erase_if(m_followers, [](const Follower& f) { return f.context.isNull(); });
        // A follower may write again or add followers while being told.
        const std::vector<Follower> followers = m_followers;
        for (const Follower& follower : followers) {
            if (!follower.context.isNull()) {
                follower.changed();
            }
        }
    }

    void follow(QObject* context, std::function<void()> changed)
    {
        m_followers.push_back({QPointer<QObject>(context), changed});
        changed();
    }

private:
    struct Follower
    {
        QPointer<QObject> context;
        std::function<void()> changed;
    };
    std::optional<T> m_value;
    std::vector<Follower> m_followers;
};

/// The one consumer of a request: takes each non-empty value off the box before acting on it,
/// so a request is acted on once, also when it was written before the consumer appeared.
template <typename T>
void takeRequests(Published<T>& box, QObject* context, std::function<void(T)> act)
{
    Published<T>* boxPointer = &box;
    box.follow(context, [boxPointer, act] {
        if (!boxPointer->value()) {
            return;
        }
        T request = *boxPointer->value();
        boxPointer->set(std::nullopt);
        act(std::move(request));
    });
}

} // namespace olvane
