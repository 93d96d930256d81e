/*
 * Checks that the bytes of a catalogue become a map from reason code to words and a try-again
 * flag, but only when their SHA-256 digest equals the pinned one. The tests hash the bytes
 * themselves, so a rejection can be pinned either on the digest or on the form of the JSON. The
 * last test reads the real catalogue and ties it to the code the fix store uses, so the two must
 * change together.
 */
#include "app/fixes/FixReasons.h"

#include "app/fixes/ComplianceFixStore.h"
#include "tests/support/Fixtures.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace olvane;
using namespace Qt::StringLiterals;

namespace {

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

TEST(FixReasons, SectionMembersAreKeptOrSkippedAlone)
{
    const QByteArray catalogue = R"({"rules":{},"fix_reasons":{
        "managed":{"words":"Your company manages this setting.","try_again":false},
        "busy":{"words":"The computer was busy."},
        "odd":{"words":"Odd.","try_again":"no"},
        "empty":{"words":""},
        "number":{"words":3},
        "flat":"not an object"}})";
    // The pin is passed in upper case although digestOf gives lower case, so the comparison must
    // ignore case. A missing or non-boolean try_again reads as true, while missing, empty or
    // non-text words drop that member alone.
    const auto reasons = FixReasons::parse(catalogue, digestOf(catalogue).toUpper());
    const QHash<QString, FixReasons::Reason> expected = {
        {u"managed"_s, {u"Your company manages this setting."_s, false}},
        {u"busy"_s, {u"The computer was busy."_s, true}},
        {u"odd"_s, {u"Odd."_s, true}},
    };
    EXPECT_EQ(reasons, expected);
}

TEST(FixReasons, AnyOtherFileGivesNothing)
{
    const QByteArray good = R"({"fix_reasons":{"a":{"words":"A."}}})";
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString pinned;
    };
    // The first case would parse well, so only the digest can reject it. The other three carry
    // their own digest and are rejected for their form.
    const Case cases[] = {
        {"one byte more than the pinned file", good + "\n", digestOf(good)},
        {"not an object", "[1]", digestOf("[1]")},
        {"section is not an object", R"({"fix_reasons":[]})", digestOf(R"({"fix_reasons":[]})")},
        {"not JSON", "fix_reasons", digestOf("fix_reasons")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(FixReasons::parse(c.bytes, c.pinned).isEmpty());
    }
    const auto missing = loadCatalogueSection<QHash<QString, FixReasons::Reason>>(
        &FixReasons::parse, u"/nonexistent/catalogue.json"_s);
    EXPECT_TRUE(missing.isEmpty());
}

TEST(FixReasons, TheShippedCatalogueSaysWhenAFixDidNotTake)
{
    // The store marks a fix whose control still fails at the next scan with this reason; the
    // controls show its words and offer the fix again.
    QFile file(test::sourcePath(u"resources/catalogue.json"_s));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto reasons = FixReasons::parse(bytes, digestOf(bytes));
    const auto reason = reasons.constFind(ComplianceFixStore::kDidNotTake);
    ASSERT_NE(reason, reasons.cend());
    EXPECT_EQ(reason->words,
              u"The fix finished, but this computer's check still fails: it didn't take."_s);
    EXPECT_TRUE(reason->tryAgain);
}

} // namespace
