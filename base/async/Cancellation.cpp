// Cooperative cancellation built on std::stop_source.
#include "base/async/Cancellation.h"

#include <optional>

namespace olvane {

// Sources, tokens and handlers all work on one standard stop state: a source hands out tokens for
// it, and a child source or a handler registers a stop_callback on the token it is given. Copied
// sources share this State, so the link to a parent lasts until the last copy goes.
struct CancellationSource::State
{
    std::stop_source source;
    // Declared after the source so it is destroyed first: the link must never outlive the source it
    // cancels.
    std::optional<std::stop_callback<std::function<void()>>> parentLink;
};

CancellationSource::CancellationSource()
    : m_state(std::make_shared<State>())
{}

CancellationSource::CancellationSource(const CancellationToken& parent)
    : CancellationSource()
{
    if (parent.canBeCancelled()) {
        // Captures the stop_source rather than m_state, which would make the State own itself
        // through its link. An already cancelled parent runs the callback inside emplace.
        m_state->parentLink.emplace(
            parent.stopToken(), [source = m_state->source]() mutable { source.request_stop(); });
    }
}

CancellationToken CancellationSource::token() const
{
    return CancellationToken(m_state->source.get_token());
}

bool CancellationSource::cancel() const
{
    // The copy keeps the stop state alive while callbacks run, even if one destroys this source.
    auto source = m_state->source;
    return source.request_stop();
}

bool CancellationSource::isCancelled() const
{
    return m_state->source.stop_requested();
}

CancellationHandler::CancellationHandler(const CancellationToken& token,
                                         std::function<void()> handler)
{
    if (token.canBeCancelled()) {
        m_callback = std::make_unique<std::stop_callback<std::function<void()>>>(
            token.stopToken(), std::move(handler));
    }
}

CancellationHandler::~CancellationHandler() = default;

void CancellationHandler::reset()
{
    m_callback.reset();
}

} // namespace olvane
