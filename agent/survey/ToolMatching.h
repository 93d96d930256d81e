// ToolMatching: one signature against this computer's evidence, a tool's own server address, and
// the host rule every address goes through.
#pragma once

#include "agent/survey/ManagementEvidence.h"
#include "shared/signatures/ManagementSignature.h"

#include <QList>
#include <QString>

#include <optional>

namespace olvane::agent {

/// The largest server file read.
inline constexpr qint64 kMaxServerFileBytes = 262144;

/// A URL's host, or the first piece of "host:port/path", lower-cased; none unless it is a host
/// name of at most 253 characters (labels of letters, digits and inner hyphens, single dots).
std::optional<QString> normalisedHost(const QString& text);

/// The host a tool's own file names, read through the evidence (at most kMaxServerFileBytes):
/// a property list (XML or binary) or JSON document by a key path of "/"-separated keys, or the
/// first line of a key-value file whose key before "=" or ":" equals `key`.
std::optional<QString> serverHost(const ManagementSignature::ServerSource& source,
                                  const ManagementEvidence& evidence);

/// The tool, when this computer's part of the signature finds any evidence: an installed package
/// ("app", giving the version of the first installed package that has one), a unit ("launchd";
/// a pattern ending in "*" covers every unit beginning with the rest) or an existing path
/// ("path"). Its server host comes from its own file, read only once it matched.
std::optional<ManagementToolMatch> matchSignature(const ManagementSignature& signature,
                                                  const ManagementEvidence& evidence);

/// Every match, in the list's order.
QList<ManagementToolMatch> matchTools(const QList<ManagementSignature>& signatures,
                                      const ManagementEvidence& evidence);

} // namespace olvane::agent
