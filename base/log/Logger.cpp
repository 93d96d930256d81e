// Logger, argument formatting and message rendering.
#include "base/log/Logger.h"

#include "base/log/LogSink.h"

#include <QLocale>

#include <array>
#include <cmath>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Turns levels, arguments and numbered format strings into log text. pub() and priv() fix whether
// an argument may be shown, and renderLogMessage() acts on that while it copies the format. This
// table is indexed by the value of LogPriority, so the two must keep the same order; toString()
// and logPriorityFromString() read it in opposite directions.
constexpr std::array kLevelNames{u"debug", u"info", u"notice", u"error", u"fault"};

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

QString toString(LogPriority level)
{
    return QString::fromUtf16(kLevelNames[static_cast<std::size_t>(level)]);
}

std::optional<LogPriority> logPriorityFromString(QStringView text)
{
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        // The comparison is exact, so "Info" gives no level.
        if (text == QStringView(kLevelNames[i])) {
            return static_cast<LogPriority>(i);
        }
    }
    return std::nullopt;
}

QString LogArg::formatDouble(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers keep a ".0" so a double never reads as an integer in the log.
    if (std::isfinite(value) && !text.contains(u'.') && !text.contains(u'e')) {
        // 2.0 becomes "2.0", while "1e+20", "inf" and "nan" stay as they are.
        text += u".0"_s;
    }
    return text;
}

LogArg pub(const QString& text)
{
    return LogArg(text, true);
}

LogArg pub(QStringView text)
{
    return LogArg(text.toString(), true);
}

LogArg pub(const char* utf8)
{
    return LogArg(QString::fromUtf8(utf8), true);
}

LogArg priv(const QString& text)
{
    return LogArg(text, false);
}

QString renderLogMessage(QStringView format, std::initializer_list<LogArg> args)
{
    static const QString kPrivate = u"<private>"_s;
    QString out;
    out.reserve(format.size() + 16 * static_cast<qsizetype>(args.size()));
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format[i];
        // A percent sign that starts no placeholder is plain text, as in "100%" or "%0". There is
        // no escape: "%%1" gives a percent sign and then the first argument.
        if (c != u'%' || i + 1 >= n || !isAsciiDigit(format[i + 1]) || format[i + 1] == u'0') {
            out += c;
            ++i;
            continue;
        }
        // Like QString::arg, a placeholder has one or two digits, so "%10" is never "%1" + "0".
        qsizetype end = i + 2;
        std::size_t index = static_cast<std::size_t>(format[i + 1].unicode() - u'0');
        // At most two digits are taken, so "%123" is placeholder 12 followed by the text "3".
        if (end < n && isAsciiDigit(format[end])) {
            index = index * 10 + static_cast<std::size_t>(format[end].unicode() - u'0');
            ++end;
        }
        // The first digit is not 0, so index is at least 1 and the subtraction cannot wrap.
        if (index <= args.size()) {
            const LogArg& arg = *(args.begin() + (index - 1));
            out += arg.isPublic ? arg.text : kPrivate;
        } else {
            out += format.mid(i, end - i);
        }
        i = end;
    }
    return out;
}

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{}

} // namespace olvane
