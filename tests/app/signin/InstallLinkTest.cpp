// Tests of install links: the link and token rules, keeping the token in the secret store, the
// wait for a link that launched the app, and the two join questions.
#include "app/signin/InstallLink.h"

#include "app/signin/InstallLinkStore.h"
#include "tests/app/signin/EnrollmentTesting.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeClock.h"
#include "tests/support/FakeSecretStore.h"
#include "tests/support/LogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

using test::finish;

// Covers an install link's path from URL to answer: parsing the token out, keeping it in the
// secret store, waiting briefly for one at launch, and asking the person whether to join. The
// parsing tests build their links around this body, the part of a token after its prefix, and
// spoil one detail at a time. The store tests run on a fake clock and a fake secret store, so a
// wait can be measured and a write made to fail. The question tests script the button presses and
// check the resulting answer.
const QString kBody = u"Ab3_-xYz0123456789abcdefghijKLMNOPQRSTUVW_-"_s; // 43 characters

// Leaving the prefix out means the setting is "inst_"; passing std::nullopt means that it is
// unset, which follows a looser rule.
std::optional<QString> parse(const QString& link, std::optional<QString> prefix = u"inst_"_s)
{
    return InstallLink::parse(QUrl(link), prefix);
}

TEST(InstallLinkTest, ParsesOnlyJoinLinksWithAWellFormedToken)
{
    // The cases for 42 and 44 characters are cut from or added to the body, so they would test
    // nothing if its length drifted.
    ASSERT_EQ(kBody.size(), 43);
    const QString token = u"inst_"_s + kBody;
    struct Case
    {
        const char* name;
        QString link;
        std::optional<QString> expected;
    };
    // Each refused character replaces the body's last one, keeping the length at 43, so the
    // character is the reason for the refusal. In the percent-encoded case %5F is "_" and %2D is
    // "-", which gives back the plain token. The "%0A" case catches a pattern whose end anchor
    // also accepts a final line end.
    const Case cases[] = {
        {"plain", u"olvane://join?t="_s + token, token},
        {"scheme and host in capitals", u"OLVANE://JOIN?t="_s + token, token},
        {"mixed case", u"Olvane://Join?t="_s + token, token},
        {"after another item", u"olvane://join?src=mail&t="_s + token, token},
        {"the first t decides", u"olvane://join?t="_s + token + u"&t=inst_bad"_s, token},
        {"a bad first t is not saved by a good second", u"olvane://join?t=inst_bad&t="_s + token,
         std::nullopt},
        {"percent-encoded characters are decoded",
         u"olvane://join?t=inst%5F"_s + kBody.left(42) + u"%2D"_s,
         u"inst_"_s + kBody.left(42) + u'-'},
        {"path and fragment are not looked at",
         u"olvane://join/extra/path?t="_s + token + u"#frag"_s, token},
        {"item named T", u"olvane://join?T="_s + token, std::nullopt},
        {"no query", u"olvane://join"_s, std::nullopt},
        {"empty t", u"olvane://join?t="_s, std::nullopt},
        {"t without a value", u"olvane://join?t"_s, std::nullopt},
        {"another host", u"olvane://joins?t="_s + token, std::nullopt},
        {"another scheme", u"https://join?t="_s + token, std::nullopt},
        {"web address of the same shape", u"https://olvane.example/join?t="_s + token,
         std::nullopt},
        {"42 characters", u"olvane://join?t=inst_"_s + kBody.left(42), std::nullopt},
        {"44 characters", u"olvane://join?t=inst_"_s + kBody + u'x', std::nullopt},
        {"a plus", u"olvane://join?t=inst_"_s + kBody.left(42) + u'+', std::nullopt},
        {"an encoded plus", u"olvane://join?t=inst_"_s + kBody.left(42) + u"%2B"_s, std::nullopt},
        {"a dot", u"olvane://join?t=inst_"_s + kBody.left(42) + u'.', std::nullopt},
        {"an equals sign", u"olvane://join?t=inst_"_s + kBody.left(42) + u"%3D"_s, std::nullopt},
        {"a blank before", u"olvane://join?t=%20"_s + token, std::nullopt},
        {"a line end after", u"olvane://join?t="_s + token + u"%0A"_s, std::nullopt},
        {"another prefix", u"olvane://join?t=olvdev_"_s + kBody, std::nullopt},
        {"no prefix", u"olvane://join?t="_s + kBody.left(43), std::nullopt},
        {"junk", u"not a url at all"_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.link), c.expected);
    }
}

TEST(InstallLinkTest, ThePrefixIsASetting)
{
    const QString link = u"olvane://join?t=acme_"_s + kBody;
    EXPECT_EQ(parse(link, u"acme_"_s), u"acme_"_s + kBody);
    EXPECT_EQ(parse(link, u"inst_"_s), std::nullopt);
    // Unset, or set to something that is not a prefix: any short lower-case word will do.
    EXPECT_EQ(parse(link, std::nullopt), u"acme_"_s + kBody);
    // The setting is compared as text and not used as a pattern: ".*" is no valid prefix, so the
    // rule for an unset one applies.
    EXPECT_EQ(parse(link, u".*"_s), u"acme_"_s + kBody);
    // The looser rule still has limits: a capital letter is refused here, an underscore with no
    // word before it next, and then a word of 21 letters.
    EXPECT_EQ(parse(u"olvane://join?t=Acme_"_s + kBody, std::nullopt), std::nullopt);
    EXPECT_EQ(parse(u"olvane://join?t=_"_s + kBody, std::nullopt), std::nullopt);
    EXPECT_EQ(parse(u"olvane://join?t=averyveryverylongword_"_s + kBody, std::nullopt),
              std::nullopt);
    for (const QString& prefix : {u"inst_"_s, u"a_"_s}) {
        EXPECT_TRUE(InstallLink::isValidPrefix(prefix));
    }
    // A valid prefix is a lower-case word closed by an underscore, with nothing after it. The last
    // entry has a line end there, which a loose end anchor would let through.
    for (const QString& prefix : {u"inst"_s, u"Inst_"_s, u"in st_"_s, u"_"_s, u"inst_\n"_s}) {
        EXPECT_FALSE(InstallLink::isValidPrefix(prefix)) << prefix.toStdString();
    }
}

// The parts that outlast one InstallLinkStore. Tests build a second store on the same secrets to
// act out a later launch, and declare this first because each store keeps a plain pointer to the
// clock.
struct Stores
{
    test::FakeClock clock;
    std::shared_ptr<test::FakeSecretStore> secrets = std::make_shared<test::FakeSecretStore>();

    std::optional<QByteArray> item() const
    {
        return secrets->item(u"net.olvane.installlink"_s, u"token"_s);
    }
    // Puts the value in place without the link store knowing, as an earlier launch would have left
    // it; a store already running gets no signal from this.
    void store(const QByteArray& value)
    {
        secrets->items.insert({u"net.olvane.installlink"_s, u"token"_s}, value);
    }
};

TEST(InstallLinkTest, ATokenWaitsInTheSecretStoreUntilRemoved)
{
    Stores s;
    InstallLinkStore store(s.secrets, &s.clock);
    // The constructor's look into the secret store finishes in the event loop, so waiting() can be
    // relied on only after the events have settled.
    test::settleEvents();
    EXPECT_FALSE(store.waiting());
    EXPECT_EQ(store.started, s.clock.wallNow());

    // The spies are attached after the start-up look, so they count just the signals that the two
    // links cause.
    QSignalSpy received(&store, &InstallLinkStore::installLinkReceived);
    QSignalSpy waiting(&store, &InstallLinkStore::waitingChanged);
    finish(store.receive(u"inst_first"_s));
    finish(store.receive(u"inst_second"_s));
    EXPECT_TRUE(store.waiting());
    EXPECT_EQ(received.size(), 2);
    // Each link is announced, but the flag goes from false to true once; the second link leaves it
    // true and causes no further signal.
    EXPECT_EQ(waiting.size(), 1);
    EXPECT_EQ(s.item(), QByteArray("inst_second")) << "a second link replaces the first";
    // Deleting first would lose the old token if the write after it failed.
    EXPECT_EQ(s.secrets->removals, 0) << "replacing never deletes first";
    EXPECT_EQ(finish(store.storedToken()).value(), u"inst_second"_s);

    InstallLinkStore later(s.secrets, &s.clock);
    test::settleEvents();
    EXPECT_TRUE(later.waiting()) << "a token left from an earlier launch still waits";

    finish(store.removeToken());
    EXPECT_FALSE(s.item());
    EXPECT_EQ(finish(store.storedToken()).value(), std::nullopt);

    // These two bytes can't occur in UTF-8. The result is a success holding no token, not an
    // error, so damaged contents act like an empty store.
    s.store("\xff\xfe");
    EXPECT_EQ(finish(store.storedToken()).value(), std::nullopt) << "not UTF-8 counts as none";
}

TEST(InstallLinkTest, ALinkThatCannotBeKeptIsLoggedAndStillAnnounced)
{
    test::LogCapture logs;
    Stores s;
    // Stored before the link store is built, so that the constructor finds it and waiting starts
    // out true.
    s.store("inst_old");
    InstallLinkStore store(s.secrets, &s.clock);
    test::settleEvents();
    ASSERT_TRUE(store.waiting());

    QSignalSpy received(&store, &InstallLinkStore::installLinkReceived);
    // Stays set for the rest of the test, so the second receive fails to write as well.
    s.secrets->writeFailure = Error{u"noBackend"_s, u"no store"_s};
    finish(store.receive(u"inst_new"_s));
    // Announced although nothing was saved, so listeners still learn that a link came in.
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(s.item(), QByteArray("inst_old")) << "the old token survives a failed write";
    EXPECT_TRUE(store.waiting());
    EXPECT_TRUE(logs.contains(LogPriority::error, u"couldn't keep the link: -25291"_s));

    // With the old token gone and writes still failing, reading back finds nothing. A flag set
    // merely because a link arrived would wrongly stay true.
    s.secrets->items.clear();
    finish(store.receive(u"inst_new"_s));
    EXPECT_FALSE(store.waiting()) << "waiting follows what can be read back";
    EXPECT_EQ(received.size(), 2);
}

TEST(InstallLinkTest, TheLaunchWaitCountsFromTheStoresCreation)
{
    struct Case
    {
        const char* name;
        double startsAfter;
        bool tokenStored;
        std::optional<double> waits;
    };
    // The wait lasts until 1.5 seconds after the store's creation, whenever it is asked for:
    // starting 0.4 seconds in leaves 1.1, and starting after 2 leaves none. A token already stored
    // ends it at once.
    const Case cases[] = {
        {"early", 0.4, false, 1.1},
        {"at once", 0, false, 1.5},
        {"late", 2, false, std::nullopt},
        {"with a token", 0.4, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stores s;
        if (c.tokenStored) {
            s.store("inst_x");
        }
        InstallLinkStore store(s.secrets, &s.clock);
        // Moves the clock between creation and the start of the wait, which is the gap the test is
        // about.
        s.clock.advance(seconds(c.startsAfter));
        auto running = test::start(store.waitForLaunchLink({}));
        // Lets the coroutine reach its sleep; asked earlier, the clock might have no wake to
        // report.
        test::settle();
        const auto next = s.clock.timeUntilNextWake();
        if (c.waits) {
            ASSERT_TRUE(next);
            // Subtracting 0.4 from 1.5 is not exact in binary floating point, hence the small
            // tolerance.
            EXPECT_NEAR(std::chrono::duration<double>(*next).count(), *c.waits, 1e-9);
            EXPECT_FALSE(running.done());
            s.clock.advance(*next);
        } else {
            EXPECT_FALSE(next);
        }
        EXPECT_TRUE(finish(running).has_value());
    }

    // The clock stays still in this part, so cancelling is the one thing that can end the wait.
    // Settling first makes sure the wait is under way when the cancel arrives.
    Stores s;
    InstallLinkStore store(s.secrets, &s.clock);
    CancellationSource cancel;
    auto running = test::start(store.waitForLaunchLink(cancel.token()));
    test::settle();
    cancel.cancel();
    EXPECT_TRUE(finish(running).has_value()) << "a cancelled wait ends quietly";
}

TEST(InstallLinkTest, JoinTitleNamesTheCompanyAndThePerson)
{
    struct Case
    {
        std::optional<QString> company;
        std::optional<QString> email;
        QString title;
    };
    // An empty string counts as missing: an empty company becomes "your company", and an empty
    // address drops the "as" part instead of leaving a gap in the sentence.
    const Case cases[] = {
        {u"Acme"_s, u"ana@acme.example"_s, u"Join this computer to Acme as ana@acme.example?"_s},
        {u"Acme"_s, std::nullopt, u"Join this computer to Acme?"_s},
        {std::nullopt, u"ana@acme.example"_s,
         u"Join this computer to your company as ana@acme.example?"_s},
        {u""_s, std::nullopt, u"Join this computer to your company?"_s},
        {std::nullopt, u""_s, u"Join this computer to your company?"_s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(InstallLinkStore::joinTitle(c.company, c.email), c.title);
    }
}

/// The button that the Return key presses.
std::optional<int> returnKey(const AlertRequest& alert)
{
    return alert.defaultButton;
}

TEST(InstallLinkTest, TheJoinQuestionsAndTheirAnswers)
{
    const AlertRequest join = InstallLinkStore::joinQuestion(u"Acme"_s, std::nullopt);
    // The final 1 is the default button, "Not now", so pressing Return by habit doesn't join the
    // computer.
    EXPECT_EQ(join, (AlertRequest{u"Join this computer to Acme?"_s,
                                  u"Your company's install link adds it to Olvane straight away."_s,
                                  {u"Join"_s, u"Not now"_s},
                                  1}));
    const AlertRequest owner = InstallLinkStore::ownershipQuestion();
    // Here the default is the person's own computer, the answer that leaves the decision to an
    // admin.
    EXPECT_EQ(owner, (AlertRequest{u"Is this a company computer?"_s,
                                   u"An admin approves a personal computer before it joins."_s,
                                   {u"Yes, it's the company's"_s, u"No, it's my own"_s},
                                   1}));

    struct Case
    {
        const char* name;
        // Button indexes in the order the alerts appear; std::nullopt stands for an alert that
        // ended without a button.
        QList<std::optional<int>> responses;
        JoinAnswer answer;
        int questions;
    };
    // An alert that ends without a choice takes the cautious side: not joining on the first
    // question, a personal computer on the second. The two Return cases take their index from the
    // questions built above, so a changed default button shows up here as a changed answer.
    const Case cases[] = {
        {"join, the company's", {0, 0}, JoinAnswer::company, 2},
        {"join, my own", {0, 1}, JoinAnswer::personal, 2},
        {"join, then the alert ends otherwise", {0, std::nullopt}, JoinAnswer::personal, 2},
        {"not now", {1}, JoinAnswer::notNow, 1},
        {"the first alert ends otherwise", {std::nullopt}, JoinAnswer::notNow, 1},
        {"Return on the first", {returnKey(join)}, JoinAnswer::notNow, 1},
        {"Return on the second", {0, returnKey(owner)}, JoinAnswer::personal, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedAlerts alerts(c.responses);
        const auto answer =
            finish(InstallLinkStore::confirmJoin(alerts, u"Acme"_s, u"ana@acme.example"_s));
        EXPECT_EQ(answer, c.answer);
        // The app is brought forward once for the whole exchange, even when two questions are
        // asked.
        EXPECT_EQ(alerts.activations, 1);
        // After "Not now" the second question must not appear, so the count is 1 there and 2 after
        // a join. Asserting it also guards the index below.
        ASSERT_EQ(alerts.shown.size(), c.questions);
        EXPECT_EQ(alerts.shown[0].message, u"Join this computer to Acme as ana@acme.example?"_s);
    }
}

} // namespace
} // namespace olvane
