// Cooperative cancellation: sources, tokens, child tokens and cancellation handlers.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>

namespace olvane {

/// A read-only view of a cancellation request. A default token is never cancelled.
class CancellationToken
{
public:
    CancellationToken() = default;

    bool isCancelled() const noexcept { return m_token.stop_requested(); }
    bool canBeCancelled() const noexcept { return m_token.stop_possible(); }
    const std::stop_token& stopToken() const noexcept { return m_token; }

private:
    friend class CancellationSource;
    explicit CancellationToken(std::stop_token token)
        : m_token(std::move(token))
    {}

    std::stop_token m_token;
};

/// Owns a cancellation request. Copies share it. A child source is cancelled when its parent is,
/// never the other way round; destroying a source does not cancel it.
class CancellationSource
{
public:
    CancellationSource();
    explicit CancellationSource(const CancellationToken& parent);

    CancellationToken token() const;
    /// Returns true for the call that made the request.
    bool cancel() const;
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

/// Runs a handler once when the token is cancelled, for as long as it lives. The handler runs at
/// once, in the constructor, when the token is already cancelled; otherwise on the thread that
/// cancels. The destructor waits for a handler that is running on another thread.
class CancellationHandler
{
public:
    CancellationHandler() = default;
    CancellationHandler(const CancellationToken& token, std::function<void()> handler);
    CancellationHandler(CancellationHandler&&) noexcept = default;
    CancellationHandler& operator=(CancellationHandler&&) noexcept = default;
    ~CancellationHandler();

    /// Removes the handler; it will not run after this returns.
    void reset();

private:
    std::unique_ptr<std::stop_callback<std::function<void()>>> m_callback;
};

} // namespace olvane
