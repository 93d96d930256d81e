// SurveyUpload: the management survey's upload body, its de-duplication digest and the record of
// the last survey the platform accepted.
#pragma once

#include "shared/survey/ManagementSurvey.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace olvane::agent {

/// The upload body: the survey document through the upload filters (filteredSurveyPayload), keys
/// sorted, "/" unescaped, "collected_at" kept. Fails when the survey cannot be encoded.
Result<QByteArray> surveyUploadPayload(const ManagementSurvey& survey);

/// SHA-256, in lower-case hex, of the body without its "collected_at" member and with its keys
/// sorted, so two surveys that differ only in when they were taken share a digest. A body that
/// is not a JSON object counts as an empty object.
QString surveyUploadDigest(const QByteArray& body);

/// The last survey the platform accepted: for which device, its digest and when it was taken.
struct SurveySent
{
    QString deviceID;
    QString hash;
    QDateTime at;

    friend bool operator==(const SurveySent&, const SurveySent&) = default;
};

/// One object with exactly "deviceID", "hash" and "at" (ISO 8601, whole seconds, "Z").
QByteArray encode(const SurveySent& sent);
std::optional<SurveySent> decodeSurveySent(const QByteArray& bytes);

/// Whether a survey taken at `collectedAt` with `digest` goes to `deviceID`, given the record:
/// always without a record, for another device or when taken before the record; else an
/// unchanged survey after seven days and a changed one after 23 hours.
bool shouldSendSurvey(const std::optional<SurveySent>& record, const QString& deviceID,
                      const QString& digest, const QDateTime& collectedAt);

} // namespace olvane::agent
