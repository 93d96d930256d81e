// What the development platform answers: built from what arrived, never advice for another topic.
#include "tools/devplatform/CannedReplies.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

// Turns one chat message into a made-up reply, keeping nothing between calls. split() parts the
// question from the attached diagnostics block and reads the block's JSON. cannedReply() answers
// from the first finding when that has a cause; otherwise fromWords() picks a topic from the
// question, testing its words with asks(). engineerLine() stands apart: it goes by the message's
// index and needs only quoted(). The opening marker here has no '>', so a tag with attributes is
// found too.
constexpr QStringView kOpening = u"<olvane-diagnostics";
constexpr QStringView kClosing = u"</olvane-diagnostics>";

const QString kWhose = u"(This is the development platform: its answers are made up here, "
                       u"not by a support team.)"_s;

// A part left empty was missing from the block or had another JSON type; cannedReply() then leaves
// out the words that would have carried it.
struct Findings
{
    QStringList areas;
    QString cause;
    QString explanation;
    QString firstStep;
};

/// The message without its attachment block, and the findings the block holds.
std::pair<QString, std::optional<Findings>> split(const QString& message)
{
    const qsizetype open = message.indexOf(kOpening);
    if (open < 0) {
        return {message, std::nullopt};
    }
    // Only the text before the block counts as the question; whatever follows the closing tag is
    // dropped with it.
    const QString question = message.left(open).trimmed();
    const qsizetype start = message.indexOf(u'>', open);
    const qsizetype end = message.indexOf(kClosing, start);
    // Covers a block that was cut short: the question is kept, without findings. When `start` is
    // -1, the search for the closing tag began at the last character and its result means nothing,
    // so both are checked before either is used.
    if (start < 0 || end < 0) {
        return {question, std::nullopt};
    }
    // For a block "<olvane-diagnostics>{}</olvane-diagnostics>" at the start of the message,
    // `start` is 19 and `end` is 22, so mid(20, 2) takes just "{}".
    const nlohmann::json parsed = nlohmann::json::parse(
        message.mid(start + 1, end - start - 1).toStdString(), nullptr, false);
    if (!parsed.is_object()) {
        return {question, std::nullopt};
    }
    Findings findings;
    // The type is checked first because get<std::string>() throws on a number or null; such a
    // member reads as empty text.
    const auto string = [](const nlohmann::json& object, const char* key) {
        const auto found = object.find(key);
        return found != object.end() && found->is_string()
                   ? QString::fromStdString(found->get<std::string>())
                   : QString();
    };
    if (const auto modules = parsed.find("modules");
        modules != parsed.end() && modules->is_array()) {
        for (const auto& module : *modules) {
            // An entry that is not a string is passed over alone; the others still count.
            if (module.is_string()) {
                findings.areas.append(QString::fromStdString(module.get<std::string>()));
            }
        }
    }
    // Only the first finding is read, and of it only the first step. If the first entry is not an
    // object, later ones are not tried.
    if (const auto items = parsed.find("findings"); items != parsed.end() && items->is_array() &&
                                                    !items->empty() && items->front().is_object()) {
        const nlohmann::json& first = items->front();
        findings.cause = string(first, "title");
        findings.explanation = string(first, "explanation");
        if (const auto steps = first.find("steps"); steps != first.end() && steps->is_array() &&
                                                    !steps->empty() && steps->front().is_string()) {
            findings.firstStep = QString::fromStdString(steps->front().get<std::string>());
        }
    }
    return {question, findings};
}

/// Whether one of `words` is a word of the question, or begins one ("print" in "printer"); a
/// word with a blank in it is matched as a phrase. Never a part inside a word: "scan" is not
/// "scanner", nor a compliance scan printing advice.
bool asks(const QStringList& questionWords, const QString& simplified,
          std::initializer_list<QStringView> words)
{
    for (QStringView word : words) {
        if (word.contains(u' ')) {
            // Blanks around both sides make the phrase match whole words only: "paper jam" is
            // found in "a paper jam again" but not in "paper jams".
            if ((u" "_s + simplified + u" "_s).contains(u" "_s + word.toString() + u" "_s)) {
                return true;
            }
            continue;
        }
        for (const QString& said : questionWords) {
            if (said.startsWith(word)) {
                return true;
            }
        }
    }
    return false;
}

/// The topic of a question by its words, and what to say about it: Wi-Fi steps only for a
/// question about Wi-Fi (a computer on a cable has no signal to move closer to).
QString fromWords(const QString& question)
{
    // The topic words are written in lower case and compared exactly, so the question has to be
    // lowered first.
    const QString lower = question.toLower();
    QString simplified;
    for (QChar c : lower) {
        // The hyphen is kept so that "wi-fi" stays one word; other signs become blanks. "Wi-Fi,
        // slow?" ends up as "wi-fi slow".
        simplified += c.isLetterOrNumber() || c == u'-' ? c : QChar(u' ');
    }
    simplified = simplified.simplified();
    const QStringList words = simplified.split(u' ', Qt::SkipEmptyParts);
    // The first topic that matches wins, so the order of these checks decides mixed questions: "my
    // printer is offline" gets the printing answer, and "the internet is slow" the network one.
    if (asks(words, simplified, {u"print", u"toner", u"scanner", u"paper jam"})) {
        return u"For printing, check that the printer is on, awake and on the same network, then "
               u"try a test page."_s;
    }
    const bool aboutWiFi = asks(words, simplified, {u"wi-fi", u"wifi", u"wireless"});
    if (aboutWiFi || asks(words, simplified, {u"internet", u"network", u"online", u"offline"})) {
        if (aboutWiFi) {
            return u"For the network, try moving closer to the router or restarting it; if it "
                   u"stays slow, ask to talk to a person."_s;
        }
        return u"For the network, check that the network cable is plugged in at both ends and "
               u"restart the router; if it stays down, ask to talk to a person."_s;
    }
    // These are phrases, so the two words must stand side by side: "a new laptop" matches, "a new
    // work laptop" does not.
    if (asks(words, simplified,
             {u"new laptop", u"new computer", u"new monitor", u"new keyboard", u"new mouse"})) {
        return u"For new equipment, your company's administrator approves requests: ask to talk "
               u"to a person to start one."_s;
    }
    if (asks(words, simplified, {u"password", u"sign in", u"login", u"locked"})) {
        return u"For an account, your administrator can reset it: ask to talk to a person."_s;
    }
    // Cut-off stems work because asks() matches the beginning of a word: "freez" finds both
    // "freeze" and "freezing".
    if (asks(words, simplified, {u"slow", u"freez", u"crash", u"hang"})) {
        return u"For a slow or stuck app, quit and reopen it, and restart the computer if it keeps "
               u"happening."_s;
    }
    return u"I don't have a canned answer for that; ask to talk to a person to try a live chat."_s;
}

// Takes the first line only and counts after runs of blanks are collapsed. Up to 60 characters
// stay whole; a line of 80 is cut to 59, and the ellipsis makes it 60 at most.
QString quoted(const QString& said)
{
    QString line = said.section(u'\n', 0, 0).simplified();
    if (line.size() > 60) {
        line = line.left(59).trimmed() + u"\u2026"_s;
    }
    return u"\u201C"_s + line + u"\u201D"_s;
}

} // namespace

QString cannedReply(const QString& message)
{
    const auto [question, findings] = split(message);
    // A finding with a title outranks the person's words, which are not looked at here. One
    // without a title falls through to the answers below.
    if (findings && !findings->cause.isEmpty()) {
        QString reply = u"Thanks. The checks on your computer"_s;
        if (!findings->areas.isEmpty()) {
            reply += u" ("_s + findings->areas.join(u", "_s) + u")"_s;
        }
        reply += u" point to: "_s + findings->cause + u"."_s;
        if (!findings->explanation.isEmpty()) {
            reply += u" "_s + findings->explanation;
        }
        if (!findings->firstStep.isEmpty()) {
            reply += u" Try this first: "_s + findings->firstStep;
        }
        return reply + u" "_s + kWhose;
    }
    // Areas without a cause: the reply names what was checked, then gives advice by the question's
    // words.
    if (findings && !findings->areas.isEmpty()) {
        return u"Thanks. The checks on your computer ("_s + findings->areas.join(u", "_s) +
               u") found nothing wrong. "_s + fromWords(question) + u" "_s + kWhose;
    }
    // Also the way out for a block that was cut short or did not parse, since split() returns no
    // findings for it.
    return u"Thanks for your question. "_s + fromWords(question) + u" "_s + kWhose;
}

QString engineerLine(int index, const QString& said)
{
    // `said` is not used for the first message; a negative index is treated as the first.
    if (index <= 0) {
        return u"Thanks, I can see your computer's details from here. Give me a moment to look."_s;
    }
    if (index == 1) {
        return u"About "_s + quoted(said) +
               u": I'm the development platform's scripted engineer, so I can't act on it, but a "
               u"real engineer would take it from here."_s;
    }
    // Every index from 2 up gets this same line.
    return u"Good to know. I've noted this for the team; we'll follow up by e-mail if it comes "
           u"back."_s;
}

} // namespace olvane::devplatform
