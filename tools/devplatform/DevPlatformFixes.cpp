// The development platform's compliance-fix endpoints with scripted fix courses.
#include "tools/devplatform/DevPlatformFixes.h"

#include "base/dates/Dates.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

// One row of the scripted catalogue. The reboot flag decides where the course of the fix goes
// after ten seconds: straight to verified, or to a wait for the restart report.
struct DemoFix
{
    QString fixID;
    QString controlID;
    QString summary;
    bool reboot = false;
};

// The table is built on the first call and lives until the program exits, so request() may keep a
// pointer to a row. One row needs a restart and the other doesn't, which lets both endings of
// advance() be seen in the demo.
const std::array<DemoFix, 2>& demoFixes()
{
    static const std::array<DemoFix, 2> fixes = {
        DemoFix{u"fix_system_updates_enable"_s, FixCourses::kFixableControl,
                u"Turns on automatic system updates. Apps you already use keep working."_s, false},
        DemoFix{u"fix_security_updates_enable"_s, FixCourses::kRestartControl,
                u"Installs security updates automatically. It finishes after a restart."_s, true},
    };
    return fixes;
}

// Builds the error half of the variants that the FixCourses methods return. The code is a fixed
// word for the app to act on, and answer() puts it in the body.
FixAPIError fixError(int status, const char* code)
{
    return {status, QString::fromLatin1(code), std::nullopt};
}

// Maps either half of a result to HTTP. An error brings its own status, so read() with an unknown
// id becomes a 404 with {"code":"not_found"}, while a request is sent whole with 200.
void answer(httplib::Response& res, const std::variant<FixRequest, FixAPIError>& result)
{
    if (const auto* error = std::get_if<FixAPIError>(&result)) {
        res.status = error->status;
        res.set_content(nlohmann::json{{"code", error->code.toStdString()}}.dump(),
                        "application/json");
        return;
    }
    res.status = 200;
    res.set_content(toJson(std::get<FixRequest>(result)).dump(), "application/json");
}

// The index counts the capture groups of the route's pattern from 1; index 0 would be the whole
// path.
QString segment(const httplib::Request& req, int index)
{
    return QUrl::fromPercentEncoding(QByteArray::fromStdString(req.matches[index].str()));
}

} // namespace

// Both functions are called while m_mutex is held. The mutex is not recursive, so neither may call
// back into this object, or it would wait for itself.
FixCourses::FixCourses(std::function<QDateTime()> now,
                       std::function<void(const QString& controlID)> verified)
    : m_now(std::move(now))
    , m_verified(std::move(verified))
{}

// Returns a changed copy and doesn't check whether the step makes sense; the callers decide that.
// The time comes from m_now, so a test clock drives updated_at as well.
FixRequest FixCourses::moved(const FixRequest& request, FixStatus status)
{
    FixRequest next = request;
    next.status = status;
    next.updated_at = m_now();
    next.poll_after_seconds = 2;
    return next;
}

// Works out the status from the time that has passed, since no timer moves a course. The caller
// must hold m_mutex. Steps that nobody reads are skipped: a course first read after 8 seconds goes
// from requested straight to script_done.
void FixCourses::advance(Course& course)
{
    const FixStatus status = course.request.status;
    // Both are final. The bookkeeping at the end of this function was done by the call that
    // reached verified, so nothing is left to do here.
    if (status == FixStatus::verified || status == FixStatus::failed) {
        return;
    }
    const QDateTime now = m_now();
    // This has to be asked before the elapsed-time steps. More than ten seconds have usually
    // passed by now, and those steps would put the course back to pending_reboot.
    if (course.rebootReportedAt) {
        // The comparison is strict: 4000 ms after the report the course still stands at
        // script_done, at 4001 ms it is verified.
        if (course.rebootReportedAt->msecsTo(now) > 4000) {
            course.request = moved(course.request, FixStatus::verified);
        }
    } else if (!awaitsRestart(status)) {
        const double t = course.started.msecsTo(now) / 1000.0;
        FixStatus next = FixStatus::requested;
        // The limits are tried from the highest down, so the first match is the furthest step
        // reached. At 7.5 seconds the test for 10 fails and the one for 7 gives script_done.
        if (t >= 10) {
            next = course.request.requires_reboot ? FixStatus::pending_reboot : FixStatus::verified;
        } else if (t >= 7) {
            next = FixStatus::script_done;
        } else if (t >= 4) {
            next = FixStatus::running;
        } else if (t >= 2) {
            next = FixStatus::sent;
        }
        // Without a change the request is left alone, so updated_at tells when the status last
        // moved and not when it was last read.
        if (next != status) {
            course.request = moved(course.request, next);
        }
    }
    // The set remembers what has been told, so m_verified hears of a device and control once,
    // however many courses or reads follow.
    if (course.request.status == FixStatus::verified &&
        !m_passing[course.request.device_id].contains(course.request.control_id)) {
        m_passing[course.request.device_id].insert(course.request.control_id);
        if (m_verified) {
            m_verified(course.request.control_id);
        }
    }
}

// Reading the list also moves the device's courses on, so an app that polls only this endpoint
// still sees its fixes finish.
ComplianceFixList FixCourses::list(const QString& deviceID)
{
    std::lock_guard lock(m_mutex);
    ComplianceFixList list;
    list.device_id = deviceID;
    list.catalogue_version = u"dev"_s;
    for (const DemoFix& demo : demoFixes()) {
        ComplianceFix fix;
        fix.fix_id = demo.fixID;
        fix.control_id = demo.controlID;
        fix.os = u"linux"_s;
        fix.requires_reboot = demo.reboot;
        fix.needs_user = false;
        fix.user_summary = demo.summary;
        // The person starts each fix from the compliance page; the platform runs it.
        fix.mode = u"self_serve"_s;
        for (Course& course : m_courses) {
            if (course.request.device_id == deviceID && course.request.fix_id == demo.fixID) {
                advance(course);
                const FixStatus s = course.request.status;
                // A finished course is no longer an open request. Its outcome shows in
                // control_status instead.
                if (s != FixStatus::verified && s != FixStatus::failed) {
                    fix.open_request = course.request;
                }
            }
        }
        // Read after the loop, because advance() may just have added the control; the same answer
        // then says pass. A device never seen before has no entry and fails both controls.
        fix.control_status =
            m_passing.value(deviceID).contains(demo.controlID) ? u"pass"_s : u"fail"_s;
        list.fixes.push_back(std::move(fix));
    }
    return list;
}

std::variant<FixRequest, FixAPIError> FixCourses::request(const QString& deviceID,
                                                          const QString& fixID)
{
    std::lock_guard lock(m_mutex);
    const DemoFix* demo = nullptr;
    for (const DemoFix& candidate : demoFixes()) {
        if (candidate.fixID == fixID) {
            demo = &candidate;
        }
    }
    if (demo == nullptr) {
        return fixError(422, "unknown_fix");
    }
    if (m_passing.value(deviceID).contains(demo->controlID)) {
        return fixError(409, "already_passing");
    }
    // Asking again while a course is under way returns that request with its own request_id, so a
    // second press doesn't start a second course.
    for (Course& course : m_courses) {
        if (course.request.device_id == deviceID && course.request.fix_id == fixID) {
            advance(course);
            if (!isSettled(course.request.status)) {
                return course.request;
            }
        }
    }
    FixRequest request;
    // Id128 writes the UUID as 32 hex digits without braces or dashes. The first 12 are kept,
    // which makes ids of 15 characters with the prefix.
    request.request_id = u"fr-"_s + QUuid::createUuid().toString(QUuid::Id128).left(12);
    request.device_id = deviceID;
    request.fix_id = fixID;
    request.control_id = demo->controlID;
    request.origin = u"user"_s;
    request.status = FixStatus::requested;
    request.requires_reboot = demo->reboot;
    request.requested_at = m_now();
    request.updated_at = request.requested_at;
    request.poll_after_seconds = 2;
    // The key is the request_id that the app sends back to read(), reportReboot() and
    // stopWaiting().
    m_courses.insert(request.request_id, Course{request, m_now(), std::nullopt});
    return request;
}

std::variant<FixRequest, FixAPIError> FixCourses::read(const QString& requestID)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_courses.find(requestID);
    if (found == m_courses.end()) {
        return fixError(404, "not_found");
    }
    advance(*found);
    return found->request;
}

// A boot time means that the restart has happened and starts the last four seconds. No boot time
// means that the person put it off, and the course becomes deferred.
std::variant<FixRequest, FixAPIError> FixCourses::reportReboot(const QString& requestID,
                                                               std::optional<QDateTime> bootedAt)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_courses.find(requestID);
    if (found == m_courses.end()) {
        return fixError(404, "not_found");
    }
    // Brings the course up to date before the check. If it was last read at 8 seconds and the
    // report comes at 12, the stored status is still script_done and the report would be refused
    // with 409.
    advance(*found);
    if (!awaitsRestart(found->request.status)) {
        return fixError(409, "wrong_status");
    }
    // Only the presence of the boot time counts. The four seconds run from the moment of the
    // report, by this object's clock.
    if (bootedAt) {
        found->rebootReportedAt = m_now();
        found->request = moved(found->request, FixStatus::script_done);
    } else {
        found->request = moved(found->request, FixStatus::deferred);
    }
    return found->request;
}

// Takes no lock of its own, because read() locks the same mutex.
std::variant<FixRequest, FixAPIError> FixCourses::stopWaiting(const QString& requestID)
{
    // Nothing is stopped on the platform's side: the course goes on.
    return read(requestID);
}

// Each handler holds its own shared_ptr, so the courses live as long as the server's routes. When
// caller returns false the response is already complete, and the handler must leave it as it is.
void registerFixRoutes(httplib::Server& server, std::shared_ptr<FixCourses> courses,
                       FixCaller caller)
{
    server.Get(R"(/compliance/devices/([^/]+)/fixes)",
               [courses, caller](const httplib::Request& req, httplib::Response& res) {
                   if (!caller(req, res)) {
                       return;
                   }
                   res.status = 200;
                   res.set_content(toJson(courses->list(segment(req, 1))).dump(),
                                   "application/json");
               });
    server.Post(R"(/compliance/devices/([^/]+)/fix-requests)",
                [courses, caller](const httplib::Request& req, httplib::Response& res) {
                    if (!caller(req, res)) {
                        return;
                    }
                    // With exceptions switched off, a malformed body parses to a discarded value.
                    // That is not an object, so it ends in the same 422 as a missing fix_id.
                    const auto body = nlohmann::json::parse(req.body, nullptr, false);
                    const auto fixID = body.is_object() ? body.find("fix_id") : body.end();
                    if (!body.is_object() || fixID == body.end() || !fixID->is_string()) {
                        answer(res, fixError(422, "fix_id_required"));
                        return;
                    }
                    answer(res, courses->request(segment(req, 1), QString::fromStdString(
                                                                      fixID->get<std::string>())));
                });
    server.Get(R"(/compliance/fix-requests/([^/]+))",
               [courses, caller](const httplib::Request& req, httplib::Response& res) {
                   if (caller(req, res)) {
                       answer(res, courses->read(segment(req, 1)));
                   }
               });
    server.Post(
        R"(/compliance/fix-requests/([^/]+)/reboot)",
        [courses, caller](const httplib::Request& req, httplib::Response& res) {
            if (!caller(req, res)) {
                return;
            }
            const auto body = nlohmann::json::parse(req.body, nullptr, false);
            std::optional<QDateTime> booted;
            // With no body, no booted_at or one that isn't a string, the time stays empty, and
            // reportReboot() takes that as a postponed restart.
            if (body.is_object() && body.contains("booted_at") && body["booted_at"].is_string()) {
                booted = parseIso8601(QString::fromStdString(body["booted_at"].get<std::string>()));
            }
            answer(res, courses->reportReboot(segment(req, 1), booted));
        });
    server.Post(R"(/compliance/fix-requests/([^/]+)/stop-waiting)",
                [courses, caller](const httplib::Request& req, httplib::Response& res) {
                    if (caller(req, res)) {
                        answer(res, courses->stopWaiting(segment(req, 1)));
                    }
                });
}

} // namespace olvane::devplatform
