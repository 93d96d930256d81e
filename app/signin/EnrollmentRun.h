// EnrollmentRun: the signed-in app's enrolment run, with an install link's join questions.
#pragma once

#include "app/platform/AccessTokenSource.h"
#include "app/signin/AlertPresenter.h"
#include "app/signin/InstallLinkStore.h"
#include "app/signin/OlvaneAuthService.h"
#include "base/async/Cancellation.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace olvane {

/// Runs enrolment after sign-in and again whenever an install link arrives, one run at a time:
/// waits for a link that launched the app, asks the join questions when a token waits, enrols
/// with it, then syncs the enrolment. Announces enrollmentDidChange when a run ends after
/// reaching the platform, and keeps the token when enrolment with it fails so the next run asks
/// again. Main thread only.
class EnrollmentRun : public QObject
{
    Q_OBJECT

public:
    /// Who is signed in, for the join question; either may be absent.
    struct Person
    {
        std::optional<QString> companyName;
        std::optional<QString> email;
    };

    struct Parts
    {
        /// A new enrolment service, or null when the deployment settings cannot be read.
        std::function<std::shared_ptr<OlvaneAuthService>()> makeService;
        std::shared_ptr<AccessTokenSource> tokens;
        std::function<Person()> person;
        AlertPresenter* alerts = nullptr;
    };

    EnrollmentRun(InstallLinkStore* links, Parts parts, QObject* parent = nullptr);

    bool isRunning() const { return m_running; }
    /// One run; returns at once while another runs.
    QCoro::Task<> run(CancellationToken cancel);

Q_SIGNALS:
    void enrollmentDidChange();

private:
    QCoro::Task<> runOnce(CancellationToken cancel);

    QPointer<InstallLinkStore> m_links;
    Parts m_parts;
    bool m_running = false;
};

} // namespace olvane
