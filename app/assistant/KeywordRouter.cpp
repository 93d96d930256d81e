// The keyword topics, the problem and this-device lists, and routing over them.
#include "app/assistant/KeywordRouter.h"

#include "app/assistant/LiteralScreen.h"
#include "base/text/CaseFold.h"
#include "base/text/Regex.h"

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Decides from the words of a message alone which diagnostic areas it touches, whether it
// describes a problem and whether it is about the user's own computer. The pattern lists are
// joined into a few large expressions, compiled together on first use and kept until the program
// ends. Each question case-folds the message once, lets a literal screen rule out what cannot
// match, and runs the expression on the original text only after that. route() collects the areas
// of the topics that matched and then settles the overlap between network and performance.
const QList<std::pair<QString, KeywordRouter::Topic>>& topicTableData()
{
    // The rows' order is the order of the names in route()'s reason. A word may stand in several
    // rows and then brings in the areas of each: "airpods" is both audio and bluetooth, "memory"
    // both performance and hardware. The patterns need no word bounds of their own against
    // letters, since bounded() adds them. Digits are another matter, which is why the chip pattern
    // refuses a further digit: "m1" matches, "m12" does not. The display pattern likewise refuses
    // "my display name".
    static const QList<std::pair<QString, KeywordRouter::Topic>> table = {
        {u"network"_s,
         {{ModuleID::network},
          {u"internet"_s,
           u"wi-?fi"_s,
           u"wireless"_s,
           u"network"_s,
           u"ethernet"_s,
           u"online"_s,
           u"offline"_s,
           u"connection"_s,
           u"(?:can'?t|won'?t|cannot) connect to (?:the )?(?:internet|wi-?fi|network|vpn)"_s,
           u"vpn"_s,
           u"websites?"_s,
           u"web ?pages?"_s,
           u"dns"_s,
           u"router"_s,
           u"lan"_s,
           u"ip(?: address(?:es)?)?"_s,
           u"broadband"_s,
           u"can'?t (?:load|browse|get online)"_s,
           u"won'?t load"_s,
           u"not loading"_s,
           u"no internet"_s,
           u"laggy"_s,
           u"lag"_s,
           u"buffering"_s,
           u"drop(?:s|ping)? out"_s,
           u"keeps dropping"_s,
           u"hotspot"_s,
           u"captive"_s,
           u"speed ?test"_s,
           u"(?:download|upload|internet|connection) speeds?"_s,
           u"bandwidth"_s,
           u"latency"_s,
           u"ping"_s}}},
        {u"print"_s,
         {{ModuleID::print},
          {u"print(?:s|ing|ed|er|ers)?"_s, u"scan(?:ner|ning)?"_s, u"toner"_s, u"paper jam"_s,
           u"ink"_s}}},
        {u"audio"_s,
         {{ModuleID::audio},
          {u"audio"_s, u"sound"_s, u"speakers?"_s, u"microphone"_s, u"mic"_s, u"volume"_s,
           u"mute[d]?"_s, u"hear"_s, u"headset"_s, u"headphones?"_s, u"earphones?"_s, u"earbuds?"_s,
           u"airpods"_s}}},
        {u"bluetooth"_s,
         {{ModuleID::bluetooth},
          {u"bluetooth"_s, u"airpods"_s, u"headphones?"_s, u"headset"_s, u"earbuds?"_s, u"mouse"_s,
           u"keyboard"_s, u"trackpad"_s, u"pair(?:ed|ing)?"_s}}},
        {u"performance"_s,
         {{ModuleID::process, ModuleID::system, ModuleID::storage},
          {u"slow"_s, u"sluggish"_s, u"freez(?:e|es|ing)"_s, u"frozen"_s, u"hang(?:s|ing)?"_s,
           u"spinning"_s, u"beach ?ball"_s, u"unresponsive"_s, u"crash(?:es|ed|ing)?"_s,
           u"not responding"_s, u"keeps quitting"_s, u"quit unexpectedly"_s, u"fans?"_s,
           u"overheating"_s, u"hot"_s, u"cpu"_s, u"memory"_s}}},
        {u"storage"_s,
         {{ModuleID::storage},
          {u"disk"_s, u"storage"_s, u"(?:no|out of|running out of|free) space"_s, u"startup disk"_s,
           u"disk full"_s, u"hard drive"_s}}},
        {u"system"_s,
         {{ModuleID::system},
          {u"updates?"_s, u"up to date"_s, u"macos"_s, u"software update"_s, u"restart(?:ed)?"_s,
           u"reboot"_s}}},
        {u"display"_s,
         {{ModuleID::display},
          {u"monitors?"_s,
           u"(?:my|the|this|a|second|external|main|built-in|mac'?s) displays?(?! ?names?)"_s,
           u"displays? (?:is|are|isn'?t|aren'?t|won'?t|keeps?|goes|went|connected|plugged)"_s,
           u"screens?"_s, u"projector"_s, u"tv"_s, u"hdmi"_s, u"display ?port"_s,
           u"thunderbolt display"_s, u"resolution"_s, u"flicker(?:s|ing)?"_s, u"second screen"_s,
           u"external screen"_s}}},
        {u"hardware"_s,
         {{ModuleID::hardware},
          {u"ram"_s, u"memory"_s, u"specs?"_s, u"specifications?"_s,
           u"(?:what|which) (?:processor|cpu)"_s, u"chip"_s, u"apple silicon"_s,
           u"m[1-9](?![0-9])(?: (?:pro|max|ultra))?"_s, u"intel"_s,
           u"(?:mac|macbook|computer|laptop) model"_s,
           u"which (?:mac|macbook) (?:is this|do i have)"_s,
           u"how old is (?:my|this) (?:mac|macbook|laptop|computer)"_s}}},
    };
    return table;
}

const QStringList& problemPatternsData()
{
    // Only whether one of them is found matters, so their order has no meaning. Many are single
    // words that count on their own, such as "nothing" or "keeps". The refused hyphen after
    // "check" keeps "health check-in" from reading as a request for a check.
    static const QStringList patterns = {
        u"(?:won'?t|can'?t|cannot|couldn'?t|doesn'?t|does not|isn'?t|is not|aren'?t|are not|unable to|fail(?:s|ed|ing)? to|stopped|keeps?|nothing)"_s,
        u"not (?:working|loading|connecting|responding|printing|opening|showing|charging|syncing|turning on|detected|detecting|recogni[sz]ed)"_s,
        u"no (?:sound|audio|internet|connection|signal|wi-?fi|network)"_s,
        u"broken"_s,
        u"problems?"_s,
        u"issues?"_s,
        u"errors?"_s,
        u"fail(?:s|ed|ing|ure)?"_s,
        u"wrong"_s,
        u"trouble"_s,
        u"glitch(?:y|es|ing)?"_s,
        u"bug(?:gy)?"_s,
        u"stuck"_s,
        u"flicker(?:s|ing)?"_s,
        u"blank"_s,
        u"black screen"_s,
        u"slow(?:er|ly|ness)?"_s,
        u"sluggish"_s,
        u"lag(?:s|gy|ging)?"_s,
        u"choppy"_s,
        u"stutter(?:s|ing)?"_s,
        u"buffering"_s,
        u"freez(?:e|es|ing)"_s,
        u"frozen"_s,
        u"hang(?:s|ing)?"_s,
        u"crash(?:es|ed|ing)?"_s,
        u"quit unexpectedly"_s,
        u"spinning"_s,
        u"beach ?ball"_s,
        u"unresponsive"_s,
        u"overheating"_s,
        u"loud"_s,
        u"drop(?:s|ped|ping)?(?: out)?"_s,
        u"disconnect(?:s|ed|ing)?"_s,
        u"droping"_s,
        u"(?:almost |nearly )?full"_s,
        u"out of (?:space|storage)"_s,
        u"running out"_s,
        u"offline"_s,
        u"jam(?:med)?"_s,
        u"muted?"_s,
        u"latency"_s,
        u"packet loss"_s,
        u"high (?:cpu|memory)"_s,
        u"low (?:speed|volume|signal)"_s,
        u"terrible"_s,
        u"awful"_s,
        u"speed ?test"_s,
        u"diagnos(?:e|is|tics?)"_s,
        u"troubleshoot"_s,
        u"(?:check|test|scan) (?:my|the|this|our)"_s,
        u"(?:run|do|perform) (?:an? |the )?(?:quick |full )?(?:network|wi-?fi|internet|connection|speed|health|printer|print|sound|audio|mic|microphone|bluetooth|disk|storage|display|monitor|screen|system|device|mac|laptop|computer|hardware) (?:check|test|scan)(?!-)"_s,
        u"health ?check(?!-)"_s,
    };
    return patterns;
}

const QStringList& thisDevicePatternsData()
{
    // Shorter words may stand before longer ones that begin alike. In "my machine" the choice
    // "mac" fails at the bound because a letter follows, and the search goes on to "machine".
    static const QStringList patterns = {
        u"(?:my|this|our) (?:mac|macbook|imac|laptop|computer|machine|device)"_s,
        u"(?:mac|macbook|laptop|computer) is this"_s,
        u"this thing"_s,
        u"my (?:monitors?|screens?|displays?|ram|memory|chip|processor|storage|disk|hard drive|ssd|sound|audio|speakers?|headphones|headset|airpods|mic|microphone|printers?|wi-?fi|vpn|router|(?:(?:lan|local|internal|private|public) )?ip(?: address(?:es)?)?|specs)"_s,
        u"(?:do|have) i (?:have|got)"_s,
        u"have i got"_s,
        u"am i (?:on|using|running|connected)"_s,
        u"i(?:'ve| have)(?: got)? (?:connected|plugged)"_s,
    };
    return patterns;
}

// The performance topic's words without "slow" and "sluggish", the two that may just as well
// describe a connection. There is a bound on the left only, so stems work: "freez" finds
// "freezing" and "crash" finds "crashes". A word added to the performance topic belongs here too
// if it points to the computer and not to the network.
const QString kPerformanceWords =
    u"(?<![a-z])(?:freez|frozen|hang|spinning|beach ?ball|unresponsive|crash|not responding|quit|"
    u"fans?|overheating|hot|cpu|memory)"_s;

/// The fixed patterns always compile; a failure is a programming error.
Regex compileKeywordPattern(const QString& pattern)
{
    Result<Regex> compiled = Regex::compile(pattern, Regex::Option::CaseInsensitive);
    if (!compiled) {
        // Ends the program, so a mistyped pattern shows on the first use of any expression here,
        // not as a topic that silently never matches.
        qFatal("keyword pattern does not compile: %s", qPrintable(compiled.error().message));
    }
    return *compiled;
}

/// A compiled expression with its literal screen, which spares the search over texts it cannot
/// match.
struct Expression
{
    Regex regex;
    // Made from the same pattern as the expression. The two must not drift apart, or the screen
    // could turn away texts that the expression would match.
    LiteralScreen screen;

    explicit Expression(const QString& pattern)
        : regex(compileKeywordPattern(pattern))
        , screen(pattern)
    {}

    /// A search that cannot finish within the expression's work limit counts as no match.
    bool foundIn(const QString& text, const QString& folded) const
    {
        // The screen looks at the case-folded text, while the expression ignores case by itself
        // and gets the original.
        if (!screen.mayMatch(folded, text.size())) {
            return false;
        }
        const auto match = regex.find(text);
        // Two layers: the search may have failed, or it may have finished without a match. Both
        // count as not found.
        return match && match->has_value();
    }
};

// The bounds refuse letters on either side, so "ram" is found in "more RAM?" but not in "program"
// or "ramp". The group around the alternatives is needed, because without it the left bound would
// hold for the first one only and the right bound for the last.
Expression bounded(const QStringList& patterns)
{
    return Expression(u"(?<![a-z])(?:"_s + patterns.join(u'|') + u")(?![a-z])"_s);
}

struct CompiledTopic
{
    QString name;
    QList<ModuleID> modules;
    Expression expression;
};

// The three single expressions are compiled by their initialisers, the topics by compiled().
struct Compiled
{
    QList<CompiledTopic> topics;
    Expression performanceWords{kPerformanceWords};
    Expression problem = bounded(problemPatternsData());
    Expression thisDevice = bounded(thisDevicePatternsData());
};

const Compiled& compiled()
{
    // A local static is initialised once, even when several threads arrive together. The first
    // caller pays for compiling all the expressions.
    static const Compiled expressions = [] {
        Compiled built;
        for (const auto& [name, topic] : topicTableData()) {
            built.topics.append(CompiledTopic{name, topic.modules, bounded(topic.patterns)});
        }
        return built;
    }();
    return expressions;
}

} // namespace

namespace KeywordRouter {

// This list and the next two are the bare patterns, without the bounds that bounded() adds.
// Matched as they are, "ink" would be found in "think".
const QList<std::pair<QString, Topic>>& topicTable()
{
    return topicTableData();
}

const QStringList& problemPatterns()
{
    return problemPatternsData();
}

const QStringList& thisDevicePatterns()
{
    return thisDevicePatternsData();
}

// Unlike the lists above, this one is a whole expression that carries its own left bound.
const QString& performanceWordsPattern()
{
    return kPerformanceWords;
}

RoutingDecision route(const QString& message)
{
    const Compiled& expressions = compiled();
    const QString folded = caseFolded(message);
    QStringList names;
    // A set, because topics share areas: performance and storage both bring in storage, which
    // should be there once.
    ModuleIDSet modules;
    for (const CompiledTopic& topic : expressions.topics) {
        if (topic.expression.foundIn(message, folded)) {
            names.append(topic.name);
            modules.insert(topic.modules.cbegin(), topic.modules.cend());
        }
    }
    // "Slow Wi-Fi" is a network problem, not a slow Mac, unless the message also names what only
    // a busy Mac does.
    if (names.contains(u"network"_s) && names.contains(u"performance"_s) &&
        !expressions.performanceWords.foundIn(message, folded)) {
        // "My Wi-Fi is slow" matches network through "Wi-Fi" and performance through "slow", and
        // ends with network alone. "My Wi-Fi is slow and the fans are loud" also has "fans", so
        // the performance areas stay.
        modules.erase(ModuleID::process);
        modules.erase(ModuleID::system);
        modules.erase(ModuleID::storage);
        modules.insert(ModuleID::network);
        names.removeAll(u"performance"_s);
    }
    // Each topic brings at least one area, and the step above leaves network in place, so an empty
    // set means that no topic matched.
    if (modules.empty()) {
        return RoutingDecision::none(RoutingDecision::Source::keywords);
    }
    // The reason lists the topics that are left, in table order: "The printer makes no sound"
    // gives "mentions print, audio".
    return RoutingDecision::make(QList<ModuleID>(modules.cbegin(), modules.cend()),
                                 u"mentions "_s + names.join(u", "_s),
                                 RoutingDecision::Source::keywords);
}

// Independent of route(): a message can describe a problem without naming an area, as "it is
// broken" does, or name an area without a problem, as "What is DNS?" does.
bool describesProblem(const QString& message)
{
    return compiled().problem.foundIn(message, caseFolded(message));
}

bool asksAboutThisDevice(const QString& message)
{
    return compiled().thisDevice.foundIn(message, caseFolded(message));
}

} // namespace KeywordRouter

} // namespace olvane
