// The development platform's compliance-fix endpoints with scripted fix courses.
#pragma once

#include "app/fixes/FixRecords.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace olvane::devplatform {

/// The fix courses of the demo: on every device one control fails and its fix runs to verified
/// in about ten seconds; another fails and its fix ends waiting for a restart, verified four
/// seconds after the restart is reported. Courses move on when they are read. Thread-safe.
class FixCourses
{
public:
    // Both are controls of the built-in catalogue that this computer's rows carry, so the demo's
    // fixes reach rows a person sees.
    static inline const QString kFixableControl =
        QStringLiteral("olvane_system_settings_install_macos_updates_enforce");
    static inline const QString kRestartControl =
        QStringLiteral("olvane_system_settings_critical_update_install_enforce");

    /// `verified` is told, once per device and control, when a control's fix is verified.
    explicit FixCourses(
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); },
        std::function<void(const QString& controlID)> verified = {});

    ComplianceFixList list(const QString& deviceID);
    std::variant<FixRequest, FixAPIError> request(const QString& deviceID, const QString& fixID);
    std::variant<FixRequest, FixAPIError> read(const QString& requestID);
    std::variant<FixRequest, FixAPIError> reportReboot(const QString& requestID,
                                                       std::optional<QDateTime> bootedAt);
    std::variant<FixRequest, FixAPIError> stopWaiting(const QString& requestID);

private:
    struct Course
    {
        FixRequest request;
        QDateTime started;
        std::optional<QDateTime> rebootReportedAt;
    };
    void advance(Course& course);
    FixRequest moved(const FixRequest& request, FixStatus status);

    std::function<QDateTime()> m_now;
    std::function<void(const QString& controlID)> m_verified;
    std::mutex m_mutex;
    QHash<QString, Course> m_courses;
    /// Device id and control id of the controls whose fix was verified.
    QHash<QString, QSet<QString>> m_passing;
};

/// Who may call the fix endpoints: true for a signed-in person of the company; otherwise the
/// answer (401 or 403) has been sent.
using FixCaller = std::function<bool(const httplib::Request&, httplib::Response&)>;

/// GET /compliance/devices/<id>/fixes, POST /compliance/devices/<id>/fix-requests,
/// GET /compliance/fix-requests/<id> and POST .../reboot and .../stop-waiting.
void registerFixRoutes(httplib::Server& server, std::shared_ptr<FixCourses> courses,
                       FixCaller caller);

} // namespace olvane::devplatform
