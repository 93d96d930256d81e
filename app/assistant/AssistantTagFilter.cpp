// Removing bracketed control tags from support replies, and reading investigation tags.
#include "app/assistant/AssistantTagFilter.h"

#include "base/text/Regex.h"
#include "base/text/Trim.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Finds bracketed tags in a reply with one regular expression, cuts them out, then tidies the gaps
// with three more. While cutting, it records each tag's name and, for INVESTIGATE tags, collects
// the allowed modules listed in their capabilities attribute. A pattern that does not compile ends
// the process, since it is a mistake in the program and not in the reply.
Regex compileTagPattern(const QString& pattern, Regex::Options options)
{
    Result<Regex> compiled = Regex::compile(pattern, options);
    if (!compiled) {
        qFatal("tag pattern does not compile: %s", qPrintable(compiled.error().message));
    }
    return *compiled;
}

struct Expressions
{
    // An unclosed tag runs to the end of its line; an escaped bracket counts like a plain one.
    Regex tag = compileTagPattern(uR"RX(\\?\[\s*([A-Z][A-Z_]{2,})\s*:[^\]\n]*(?:\\?\]|$))RX"_s,
                                  Regex::Option::Multiline);
    Regex capabilities = compileTagPattern(uR"RX(capabilities\s*=\s*[\"“]([^\"”]*)[\"”])RX"_s,
                                           Regex::Option::CaseInsensitive);
    Regex spacesBeforeBreak = compileTagPattern(uR"RX([ \t]+\n)RX"_s, Regex::Option::None);
    Regex manyBreaks = compileTagPattern(uR"RX(\n{3,})RX"_s, Regex::Option::None);
    Regex manyBlanks = compileTagPattern(uR"RX([ \t]{2,})RX"_s, Regex::Option::None);
};

const Expressions& expressions()
{
    // The language initialises this once even when several threads make the first call together,
    // so no lock is needed.
    static const Expressions compiled;
    return compiled;
}

// A replacement that fails keeps the text as it was, so a tidying step can be lost but never the
// reply.
QString replaced(const Regex& expression, const QString& text, const QString& with)
{
    const Result<RegexReplacement> result = expression.replaceAll(text, with);
    return result ? result->text : text;
}

// Each piece is trimmed and lower-cased before the lookup, so " Print" is looked up as "print".
// Names that are unknown or not in the allowed set are dropped silently.
void addSuggestions(const QString& tagText, const ModuleIDSet& allowed, ModuleIDSet& suggested)
{
    const auto match = expressions().capabilities.find(tagText);
    if (!match || !match->has_value()) {
        return;
    }
    const QStringList pieces = (*match)->captured(1).split(u',', Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        const auto id = moduleIDFromString(trimmedSpacesAndTabs(piece).toLower());
        if (id && allowed.contains(*id)) {
            suggested.insert(*id);
        }
    }
}

} // namespace

namespace AssistantTagFilter {

FilteredReply filter(const QString& reply, const ModuleIDSet& allowed)
{
    const Expressions& rx = expressions();
    const Result<QList<RegexMatch>> tags = rx.tag.findAll(reply);
    // A reply that cannot be searched in time is shown as it came, like a reply without tags.
    if (!tags || tags->isEmpty()) {
        return FilteredReply{reply, {}, {}};
    }
    FilteredReply filtered;
    ModuleIDSet suggested;
    QString text;
    qsizetype from = 0;
    for (const RegexMatch& tag : *tags) {
        const QString name = tag.captured(1);
        filtered.removedTags.append(name);
        if (name == u"INVESTIGATE"_s) {
            addSuggestions(tag.text, allowed, suggested);
        }
        // Copies only the text between the previous tag and this one. In "Hi [NOTE: x] there" the
        // tag spans 3 to 12, so "Hi " is copied here and " there" after the loop; manyBlanks then
        // joins the two spaces.
        text += QStringView(reply).mid(from, tag.start - from);
        from = tag.end();
    }
    text += QStringView(reply).mid(from);

    // Must run before manyBreaks: a line holding only spaces would otherwise split a run of three
    // breaks and hide it.
    text = replaced(rx.spacesBeforeBreak, text, u"\n"_s);
    text = replaced(rx.manyBreaks, text, u"\n\n"_s);
    text = replaced(rx.manyBlanks, text, u" "_s);
    filtered.text = trimmedWhitespaceAndNewlines(text);
    filtered.suggestedModules = QList<ModuleID>(suggested.cbegin(), suggested.cend());
    return filtered;
}

} // namespace AssistantTagFilter

} // namespace olvane
