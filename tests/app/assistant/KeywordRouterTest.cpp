// Keyword routing: messages to modules and reasons, and the problem and this-device tests.
#include "app/assistant/KeywordRouter.h"

#include <gtest/gtest.h>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using enum ModuleID;

// One message with its full expected decision. The modules are compared as a list, so their order
// counts as well as their membership.
struct RouteCase
{
    const char* name;
    QString message;
    QList<ModuleID> modules;
    QString reason;
};

TEST(KeywordRouter, RoutesMessagesToModulesWithTheMatchedTopics)
{
    // The reason shared by the rows in which no topic matches; those rows also expect an empty
    // module list.
    const QString nothing = u"not a device problem"_s;
    // Modules and reason are separate expectations. "Wifi slow and disk full" names network and
    // storage in the reason but keeps only the network module, while "My WiFi is slow" does not
    // mention performance at all. The orders differ too: the last row lists its modules as audio,
    // display, network, print, but its reason follows the topic table: network, print, audio,
    // display.
    const RouteCase cases[] = {
        {"slow Wi-Fi is a network matter", u"My WiFi is slow"_s, {network}, u"mentions network"_s},
        {"a freezing Mac keeps the performance modules",
         u"The internet is slow and everything keeps freezing"_s,
         {network, process, storage, system},
         u"mentions network, performance"_s},
        {"quite reaches the performance words through quit",
         u"The wifi is quite slow"_s,
         {network, process, storage, system},
         u"mentions network, performance"_s},
        {"the network rule also drops a storage topic's module",
         u"Wifi slow and disk full"_s,
         {network},
         u"mentions network, storage"_s},
        {"headphones are audio and Bluetooth",
         u"My headphones won't connect"_s,
         {audio, bluetooth},
         u"mentions audio, bluetooth"_s},
        {"memory is performance and hardware",
         u"Not enough memory"_s,
         {hardware, process, storage, system},
         u"mentions performance, hardware"_s},
        {"a display name is no display", u"Change my display name"_s, {}, nothing},
        {"a display followed by something else",
         u"my display is flickering"_s,
         {display},
         u"mentions display"_s},
        {"an M2 Pro is hardware", u"Is this an M2 Pro?"_s, {hardware}, u"mentions hardware"_s},
        {"M20 is no chip", u"M20"_s, {}, nothing},
        {"case is ignored", u"WIFI"_s, {network}, u"mentions network"_s},
        {"a letter after the word breaks it", u"wifis"_s, {}, nothing},
        {"digits and punctuation are boundaries", u"2wifi!"_s, {network}, u"mentions network"_s},
        {"an empty message", u""_s, {}, nothing},
        {"a greeting", u"hello"_s, {}, nothing},
        {"the connect phrase", u"I can't connect to the VPN"_s, {network}, u"mentions network"_s},
        {"printer words", u"Printer jammed, paper jam again"_s, {print}, u"mentions print"_s},
        {"updates and restarts",
         u"Is macOS up to date? It restarted"_s,
         {system},
         u"mentions system"_s},
        {"storage phrases",
         u"running out of space on my startup disk"_s,
         {storage},
         u"mentions storage"_s},
        {"the hardware age question",
         u"how old is my macbook"_s,
         {hardware},
         u"mentions hardware"_s},
        {"every topic order in the reason",
         u"no sound from the printer over wifi on my monitor"_s,
         {audio, display, network, print},
         u"mentions network, print, audio, display"_s},
    };
    // The checks in the loop are EXPECTs, so one wrong row does not hide the others, and the trace
    // names the row that failed.
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RoutingDecision decision = KeywordRouter::route(c.message);
        EXPECT_EQ(decision.modules, c.modules);
        EXPECT_EQ(decision.reason, c.reason);
        // The source stays keywords even for a message that matches nothing.
        EXPECT_EQ(decision.source, RoutingDecision::Source::keywords);
    }
}

TEST(KeywordRouter, NeverRoutesLogOrNotification)
{
    // The message is full of words close to the two modules. Only their absence is checked, so
    // other modules may be routed freely.
    const RoutingDecision decision =
        KeywordRouter::route(u"system log notifications sleep wake lock screen"_s);
    EXPECT_FALSE(decision.modules.contains(log));
    EXPECT_FALSE(decision.modules.contains(notification));
}

TEST(KeywordRouter, TellsProblemsAndQuestionsAboutThisMac)
{
    struct Case
    {
        QString message;
        bool problem;
        bool thisDevice;
    };
    const Case cases[] = {
        {u"my printer won't print"_s, true, true},
        {u"what chip do I have"_s, false, true},
        {u"how much storage is on my mac"_s, false, true},
        {u"run a quick network check"_s, true, false},
        {u"a health-check-up"_s, false, false},
        {u"run a network check-in"_s, false, false},
        {u"is the speedtest ok"_s, true, false},
        {u"Am I connected to the VPN?"_s, false, true},
        {u"I've got connected a dock"_s, false, true},
        {u"what's my ip address"_s, false, true},
        {u"thanks!"_s, false, false},
    };
    for (const Case& c : cases) {
        // These rows have no name, so the message itself identifies a failing one.
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(KeywordRouter::describesProblem(c.message), c.problem);
        EXPECT_EQ(KeywordRouter::asksAboutThisDevice(c.message), c.thisDevice);
    }
}

TEST(KeywordRouter, TopicTableHoldsEveryPattern)
{
    // Rows are compared by index, so this pins the order of the topics as well as the number of
    // patterns in each. Adding or removing a pattern means changing its count here; swapping one
    // pattern for another goes unnoticed.
    const std::pair<const char*, qsizetype> counts[] = {
        {"network", 33}, {"print", 5},  {"audio", 13},   {"bluetooth", 9}, {"performance", 17},
        {"storage", 6},  {"system", 6}, {"display", 13}, {"hardware", 12}};
    const auto& table = KeywordRouter::topicTable();
    // Fatal on purpose: the loop indexes counts by the table's size and would read past its end if
    // the table were longer.
    ASSERT_EQ(table.size(), qsizetype(std::size(counts)));
    for (qsizetype i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].first, QString::fromUtf8(counts[i].first));
        EXPECT_EQ(table[i].second.patterns.size(), counts[i].second) << counts[i].first;
    }
}

} // namespace
} // namespace olvane
