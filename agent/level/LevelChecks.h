// LevelChecks: the checks Level's install and removal make before anything of Level's runs: the
// package's signature and fields, the installed files' owners, modes and digests, and the
// removal of Level's folder; plus scrubbing the install key out of any text.
#pragma once

#include "agent/level/LevelSystem.h"

#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <variant>

namespace olvane::agent {

/// The kind of a path as lstat sees it; a link is never followed.
enum class LevelPathKind { file, folder, symlink, other };

QString toString(LevelPathKind kind);

struct LevelPathInfo
{
    LevelPathKind kind = LevelPathKind::other;
    uid_t owner = 0;
    mode_t mode = 0;
};

/// lstat of the path; none when it cannot be read (missing).
std::optional<LevelPathInfo> inspectLevelPath(const QString& path);

/// Every occurrence of the whole key, then of each of its ":"-separated parts of 4 or more
/// characters, replaced by "•••". An empty key changes nothing.
QString scrubLevelKey(QString text, const QString& key);

/// The last `count` characters (whole text when shorter).
QString lastCharacters(const QString& text, qsizetype count = 2000);

/// gpgv's status lines ("--status-fd 1") for one detached signature: none when they report one
/// good signature and one valid one, and nothing bad; else the reason.
std::optional<QString> levelSignatureProblem(const QString& gpgvOutput);

/// dpkg-deb's "Package", "Maintainer" and "Architecture" fields against the vendor's settings and
/// this computer's architecture ("all" also fits): none, or the reason.
std::optional<QString> levelPackageProblem(const QString& fieldsOutput,
                                           const LevelSettings& settings,
                                           const QString& architecture);

/// A Debian package name: lower-case letters, digits, "+", "-" and ".", at least two, beginning
/// with a letter or digit (so never an option).
bool isDebianPackageName(const QString& name);

/// Root, or the user the agent runs as (root in a real install; the person under a private root,
/// where nothing can be root's).
bool isTrustedLevelOwner(uid_t owner);

/// Level's folder, the folders inside it and its executable (below `root`), in that order: each
/// of the kind expected, owned by a trusted owner and not writable by group or others. None, or the
/// first problem (naming the path as this computer names it).
std::optional<QString> levelInstalledPathsProblem(const QString& root);

/// The executable's MD5 against the line its package's md5sums (dpkg's own record, below
/// `root`) has for it: none when they agree, else the reason.
std::optional<QString> levelDigestProblem(const QString& root, const QString& package);

/// The outcome of removing Level's folder.
struct LevelAppRemoval
{
    struct Removed
    {
        friend bool operator==(const Removed&, const Removed&) = default;
    };
    struct Refused
    {
        int error = 0;
        friend bool operator==(const Refused&, const Refused&) = default;
    };
    struct Failed
    {
        QString reason;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Removed, Refused, Failed> outcome;

    friend bool operator==(const LevelAppRemoval&, const LevelAppRemoval&) = default;
};

/// Deletes the tree at `path` without following any link in it: 0, or the errno of the first
/// deletion that failed (the rest is still tried).
int removeLevelTree(const QString& path);

/// Removes Level's folder (below `root`) when it is a folder of a trusted owner: `Refused` for
/// EPERM or EACCES, `Failed` for anything else.
LevelAppRemoval removeLevelApp(const QString& root);

} // namespace olvane::agent
