// AccessTokenSource: where the platform client gets the signed-in person's access token.
#pragma once

#include "app/platform/PlatformFailure.h"
#include "base/async/Cancellation.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace olvane {

/// Yields the current access token, renewed when it has expired. The sign-in service implements
/// it; its failure (signed out, renewal refused, offline during renewal) reaches the client's
/// callers unchanged.
class AccessTokenSource
{
public:
    virtual ~AccessTokenSource() = default;
    virtual QCoro::Task<PlatformResult<QString>> accessToken(CancellationToken cancel) = 0;
};

} // namespace olvane
