// Stored names of a bundle.
#include "app/bundles/BundleNames.h"

#include "app/bundles/BundleRecords.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

/// A longer final part is not an extension worth keeping.
constexpr qsizetype kMaxExtensionBytes = 16;
/// Past this many "1-" prefixes a number takes their place, so the prefix cannot crowd out the
/// name.
constexpr int kMaxRepeatedPrefixes = 16;

qsizetype utf8Length(QStringView text)
{
    return text.toUtf8().size();
}

/// The longest start of `text` whose UTF-8 form has at most `bytes` bytes, never splitting a
/// surrogate pair.
QString utf8Prefix(const QString& text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const char32_t c = text.at(end).unicode();
        const bool pair =
            QChar::isHighSurrogate(c) && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        const qsizetype units = pair ? 2 : 1;
        const qsizetype size = pair ? 4 : (c < 0x80 ? 1 : (c < 0x800 ? 2 : 3));
        if (used + size > bytes) {
            break;
        }
        used += size;
        end += units;
    }
    return text.left(end);
}

/// `name` (without NULs) cut to at most `bytes` UTF-8 bytes, keeping a short extension.
QString fitTo(const QString& name, qsizetype bytes)
{
    if (utf8Length(name) <= bytes) {
        return name;
    }
    QString extension;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot > 0 && utf8Length(QStringView(name).mid(dot)) <= kMaxExtensionBytes) {
        extension = name.mid(dot);
    }
    const QString stem = name.left(name.size() - extension.size());
    return utf8Prefix(stem, bytes - utf8Length(extension)) + extension;
}

} // namespace

QString BundleNames::fitted(const QString& name)
{
    QString clean = name;
    clean.replace(QChar(u'\0'), u'_');
    return fitTo(clean, kMaxNameBytes);
}

QString BundleNames::folderName(const QString& sourceId)
{
    const QString safe = safeBundleFileName(sourceId);
    return fitted(safe == sourceId ? sourceId : safe);
}

QString BundleNames::key(const QString& folder, const QString& name)
{
    return (folder + u'/' + name).normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString BundleNames::take(const QString& folder, const QString& givenName)
{
    QString safe = safeBundleFileName(givenName);
    safe.replace(QChar(u'\0'), u'_');
    const QString whole = fitTo(safe, kMaxNameBytes);
    // Names are never given back, so every round before the last one taken for this name is
    // still taken: start there instead of walking all of them again.
    const QString base = key(folder, whole);
    int round = m_lastRound.value(base, 0);
    const auto candidateFor = [&](int r) {
        if (r == 0) {
            return whole;
        }
        const QString prefix =
            r <= kMaxRepeatedPrefixes ? u"1-"_s.repeated(r) : QString::number(r) + u'-';
        // The prefix stays whole: it is what tells the names apart.
        return prefix + fitTo(safe, kMaxNameBytes - utf8Length(prefix));
    };
    QString candidate = candidateFor(round);
    while (m_used.contains(key(folder, candidate))) {
        candidate = candidateFor(++round);
    }
    m_used.insert(key(folder, candidate));
    m_lastRound.insert(base, round);
    return candidate;
}

} // namespace olvane
