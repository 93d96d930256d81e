// Conversation titles: the assistant's answer within a time limit, cleaned, or cut from the
// message.
#include "app/assistant/ConversationTitle.h"

#include "app/assistant/LocalAssistant.h"
#include "base/async/Deadline.h"
#include "base/text/Regex.h"
#include "base/text/TextUnits.h"
#include "base/text/Trim.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Titles a conversation by asking the assistant under a time limit, and otherwise cuts a title
// from the message itself. make hands over to makeTitle, which runs askForTitle through Deadline
// and passes an answer to sanitize. No result in time, no answer and a rejected answer all lead to
// fallback, which never returns an empty string. Both sanitize and fallback work on the first
// non-empty line.
constexpr qsizetype kMaxTitleWords = 6;
constexpr qsizetype kMaxTitleLength = 60;
constexpr qsizetype kMaxFallbackLength = 50;

// A carriage return followed by a line feed counts as two breaks; firstLine skips the empty line
// between them.
bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

/// The first non-empty line; nothing when every line is empty.
std::optional<QString> firstLine(const QString& text)
{
    qsizetype start = 0;
    // Goes one step past the end so that a last line without a break is closed too. The size test
    // must come first, as text.at(i) is out of range on that step.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i))) {
            if (i > start) {
                return text.mid(start, i - start);
            }
            start = i + 1;
        }
    }
    return std::nullopt;
}

const Regex& titleLabel()
{
    static const Regex label = [] {
        Result<Regex> compiled =
            Regex::compile(uR"RX(^\s*(?:title\s*:\s*))RX"_s, Regex::Option::CaseInsensitive);
        if (!compiled) {
            qFatal("title label pattern does not compile");
        }
        return *compiled;
    }();
    return label;
}

// Takes its arguments by value so that the coroutine keeps them alive while it is suspended.
QCoro::Task<std::optional<QString>> askForTitle(std::shared_ptr<LocalAssistant> assistant,
                                                QString message, CancellationToken cancel)
{
    std::optional<QString> title = co_await assistant->conversationTitle(message, cancel);
    co_return title;
}

QCoro::Task<QString> makeTitle(QString message, std::shared_ptr<LocalAssistant> assistant,
                               Duration timeout, CancellationToken cancel, Clock* clock)
{
    // A local, not a temporary: g++ 12 destroys temporaries inside a co_await expression twice.
    auto ask = [assistant, message](CancellationToken token) {
        return askForTitle(assistant, message, token);
    };
    // The outer optional is empty when the deadline gives no result, the inner one when the
    // assistant has no title.
    const std::optional<std::optional<QString>> answered =
        co_await Deadline::run(timeout, ask, cancel, *clock);
    // Timed out and answered nothing both end here, each for its own reason.
    if (answered && *answered) {
        if (std::optional<QString> title = ConversationTitle::sanitize(**answered)) {
            co_return *title;
        }
    }
    co_return ConversationTitle::fallback(message);
}

} // namespace

namespace ConversationTitle {

// The clock is borrowed, so it must outlive the returned task.
QCoro::Task<QString> make(QString message, std::shared_ptr<LocalAssistant> assistant,
                          Duration timeout, CancellationToken cancel, Clock* clock)
{
    return makeTitle(std::move(message), std::move(assistant), timeout, std::move(cancel), clock);
}

std::optional<QString> sanitize(const QString& answer)
{
    QString text = firstLine(answer).value_or(QString());
    const Result<RegexReplacement> unlabelled = titleLabel().replaceAll(text, QString());
    if (!unlabelled) {
        return std::nullopt;
    }
    text = unlabelled->text;
    // Quotes and markup go before punctuation: in "Printer Not Printing." with its quotes, the
    // full stop is reachable only once the closing quote is gone.
    text = trimmedWhitespaceAnd(text, u"\"'\u201C\u201D\u2018\u2019`*#");
    text = trimmedWhitespaceAnd(text, u".,;:!");
    text = splitAtWhitespaceAndNewlines(text).join(u' ');
    // An answer over a limit is rejected whole, not shortened. Words were just joined by single
    // spaces, so the split counts them exactly.
    if (text.isEmpty() || text.split(u' ').size() > kMaxTitleWords ||
        graphemeCount(text) > kMaxTitleLength || text.contains(u'<')) {
        return std::nullopt;
    }
    return text;
}

QString fallback(const QString& message)
{
    const QString line = trimmedWhitespace(firstLine(message).value_or(message));
    if (graphemeCount(line) > kMaxFallbackLength) {
        QString cut = prefixGraphemes(line, kMaxFallbackLength);
        const qsizetype lastSpace = cut.lastIndexOf(u' ');
        // Drops the last, possibly broken word; a line without spaces is cut at the limit itself.
        if (lastSpace >= 0) {
            cut.truncate(lastSpace);
        }
        return trimmedWhitespaceAnd(cut, u",;:-") + u'\u2026';
    }
    if (line.isEmpty()) {
        return u"Conversation"_s;
    }
    return line;
}

} // namespace ConversationTitle

} // namespace olvane
