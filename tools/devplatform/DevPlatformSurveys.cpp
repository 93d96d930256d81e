// DevPlatformSurveys: the management-survey endpoint and the surveys it keeps.
#include "tools/devplatform/DevPlatformSurveys.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <httplib.h>

#include <algorithm>
#include <cstdio>

namespace olvane::devplatform {

namespace {

using namespace Qt::StringLiterals;

// Refusals here carry a sentence under "detail", unlike the fix endpoints, which answer with a
// word under "code".
void refuseSurvey(httplib::Response& res, int status, const char* detail)
{
    res.status = status;
    res.set_content(nlohmann::json{{"detail", detail}}.dump(), "application/json");
}

/// Device ids are the platform's own, but a file name is made of it: only plain ones are kept
/// on disk.
bool isPlainDeviceId(const QString& id)
{
    // The limit to ASCII matters because isLetterOrNumber() also accepts letters of other scripts.
    // "laptop-7_a" passes; "a/b" and "a.b" don't, so the name stays a single file inside the
    // folder.
    return !id.isEmpty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](QChar c) {
        return (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_';
    });
}

} // namespace

// The lock is held for the whole load, so survey() sees either the old set or the complete new
// one. Surveys in memory are dropped first, and those of an earlier folder don't mix with the new
// ones.
void SurveyKeeper::setFolder(std::optional<QString> folder)
{
    const std::lock_guard lock(m_mutex);
    m_folder = std::move(folder);
    m_surveys.clear();
    if (!m_folder) {
        return;
    }
    const QDir dir(*m_folder);
    for (const QString& name : dir.entryList({u"*.json"_s}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            continue;
        }
        // A file that is damaged or holds no object is passed over, and the others are still
        // loaded.
        const nlohmann::json read =
            nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
        if (read.is_object()) {
            // Takes ".json" off the name to get the device id back: "dev-1.json" gives "dev-1".
            m_surveys[name.chopped(5)] = read;
        }
    }
}

// Memory is updated first, so survey() has the new one even when the disk can't be written. A
// failed write is reported on stderr only; the caller isn't told.
void SurveyKeeper::keep(const QString& deviceId, const nlohmann::json& survey)
{
    const std::lock_guard lock(m_mutex);
    m_surveys[deviceId] = survey;
    // The order matters: the folder is dereferenced only after the test that there is one.
    if (!m_folder || !isPlainDeviceId(deviceId) || !QDir().mkpath(*m_folder)) {
        return;
    }
    // QSaveFile writes beside the target and replaces it at commit(), so a failed write leaves the
    // previous survey whole. Permissions are narrowed to the owner before any content is written.
    QSaveFile file(*m_folder + u'/' + deviceId + u".json"_s);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QByteArray::fromStdString(survey.dump(2))) < 0 || !file.commit()) {
        std::fprintf(stderr, "olvane-devplatform: could not keep the management survey\n");
    }
}

// Returns a copy, which the caller can use after the lock is released.
std::optional<nlohmann::json> SurveyKeeper::survey(const QString& deviceId) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_surveys.find(deviceId);
    if (found == m_surveys.end()) {
        return std::nullopt;
    }
    return found->second;
}

void registerSurveyRoutes(httplib::Server& server, std::shared_ptr<SurveyKeeper> keeper,
                          DeviceForToken deviceFor)
{
    server.Post(
        R"(/registered-devices/([^/]+)/management-survey)",
        [keeper, deviceFor](const httplib::Request& req, httplib::Response& res) {
            const std::optional<QString> device = deviceFor(req.get_header_value("X-Device-Token"));
            if (!device) {
                refuseSurvey(res, 401, "Unknown device credential.");
                return;
            }
            // The token decides who the device is. The id in the path must agree with it, so one
            // device can't replace another's survey.
            if (*device != QString::fromStdString(req.matches[1].str())) {
                refuseSurvey(res, 403, "This credential belongs to another device.");
                return;
            }
            const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
            // The object test comes first because value() throws on anything else.
            if (!body.is_object() ||
                body.value("schema", std::string()) != "olvane.management_survey/1") {
                refuseSurvey(res, 400, "The body is not a management survey.");
                return;
            }
            keeper->keep(*device, body);
            std::printf("olvane-devplatform: management survey from %s: %zu tools\n",
                        qPrintable(*device), body.value("tools", nlohmann::json::array()).size());
            // Flushed so that the line appears at once when stdout is a pipe or a file.
            std::fflush(stdout);
            res.status = 204;
        });
}

} // namespace olvane::devplatform
