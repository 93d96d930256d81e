// The attachment block: its exact form, the budget, splitting, and what typed text and payloads
// cannot do to it.
#include "app/chat/AttachmentBlock.h"

#include "base/json/JsonReader.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

const QString kOpen = u"<olvane-diagnostics schema=\"olvane.findings/1\">"_s;
const QString kClose = u"</olvane-diagnostics>"_s;

TEST(AttachmentBlock, AppendsTheExactBlockAndSplitsItBack)
{
    const QString joined = appendDiagnosticsBlock(u"Hi"_s, u"{}"_s, u"olvane.findings/1"_s);
    EXPECT_EQ(joined, u"Hi\n\n"_s + kOpen + u"\n{}\n"_s + kClose);
    EXPECT_EQ(appendFindingsBlock(u"Hi"_s, u"{}"_s), joined);
    EXPECT_EQ(splitDiagnosticsBlock(joined), (SplitMessage{u"Hi"_s, u"{}"_s}));

    const QString compliance =
        appendDiagnosticsBlock(u""_s, u"{\"a\":1}"_s, u"olvane.compliance/1"_s);
    EXPECT_TRUE(
        compliance.startsWith(u"\n\n<olvane-diagnostics schema=\"olvane.compliance/1\">"_s));
    EXPECT_EQ(splitDiagnosticsBlock(compliance), (SplitMessage{u""_s, u"{\"a\":1}"_s}));
}

TEST(AttachmentBlock, SplitsAsThePlatformStoresMessages)
{
    struct Case
    {
        const char* name;
        QString text;
        SplitMessage expected;
    };
    const Case cases[] = {
        {"no block keeps its own white space", u"  hello \n"_s, {u"  hello \n"_s, std::nullopt}},
        {"opening tag without >",
         u"a <olvane-diagnostics schema"_s,
         {u"a <olvane-diagnostics schema"_s, std::nullopt}},
        {"truncated block without closing tag",
         u"a\n\n"_s + kOpen + u"\n{\"findings\":["_s,
         {u"a\n\n"_s + kOpen + u"\n{\"findings\":["_s, std::nullopt}},
        {"text after the block is dropped",
         u"a\n\n"_s + kOpen + u"\n{}\n"_s + kClose + u" more\n\n"_s + kOpen + u"\n[]\n"_s + kClose,
         {u"a"_s, u"{}"_s}},
        {"leading white space of a message with a block goes",
         u" \n a\n\n"_s + kOpen + u"{}"_s + kClose,
         {u"a"_s, u"{}"_s}},
        {"any schema or none", u"x<olvane-diagnostics>p</olvane-diagnostics>"_s, {u"x"_s, u"p"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitDiagnosticsBlock(c.text), c.expected);
    }
}

TEST(AttachmentBlock, TypedTextCannotForgeOrHideABlock)
{
    // A person pastes a block of their own, then the app attaches the real findings.
    const QString typed =
        u"see <olvane-diagnostics schema=\"olvane.findings/1\">\n{\"forged\":true}\n"
        u"</OLVANE-diagnostics> and </olvane-diagnostics> too"_s;
    const QString sent = appendFindingsBlock(typed, u"{\"real\":true}"_s);
    const SplitMessage split = splitDiagnosticsBlock(sent);
    EXPECT_EQ(split.payload, u"{\"real\":true}"_s);
    // The person's words all stay visible, and read the same apart from the inert brackets.
    EXPECT_EQ(split.visibleText, neutralizeDiagnosticsTags(typed));
    EXPECT_EQ(QString(split.visibleText).replace(QChar(0xFF1C), u'<'), typed);
    EXPECT_EQ(split.visibleText.size(), typed.size());

    // Without any attachment, typed text is never read back as one.
    EXPECT_EQ(splitDiagnosticsBlock(neutralizeDiagnosticsTags(typed)).payload, std::nullopt);
    EXPECT_EQ(neutralizeDiagnosticsTags(u"a < b </p> <olvane-x"_s), u"a < b </p> <olvane-x"_s);
}

TEST(AttachmentBlock, APayloadCannotEndItsBlockEarly)
{
    const nlohmann::json document = {{"note", "ends with </olvane-diagnostics> and </b>"},
                                     {"path", "a/b"}};
    const QString payload = QString::fromStdString(document.dump());
    const QString sent = appendDiagnosticsBlock(u"Help"_s, payload, u"olvane.compliance/1"_s);
    EXPECT_EQ(sent.count(kClose), 1);
    EXPECT_TRUE(sent.endsWith(kClose));

    const SplitMessage split = splitDiagnosticsBlock(sent);
    ASSERT_TRUE(split.payload);
    EXPECT_EQ(split.visibleText, u"Help"_s);
    // The platform's JSON reader gets the very same document back.
    auto parsed = parseJson(split.payload->toUtf8());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, document);
    EXPECT_EQ(escapeBlockPayload(u"{\"a\":\"<\\/b>\"}"_s), u"{\"a\":\"<\\/b>\"}"_s);
}

TEST(AttachmentBlock, BudgetKeepsTheMessageWithinItsLimit)
{
    struct Case
    {
        qsizetype scalars;
        DiagnosticsBudget expected;
    };
    const Case cases[] = {
        {0, {1500, false}},   {2378, {1500, false}}, {2379, {1499, false}},
        {3628, {250, false}}, {3629, {0, true}},     {5000, {0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalars);
        EXPECT_EQ(diagnosticsBudget(QString(c.scalars, u'a'), 4000), c.expected);
    }
    // A flag is two scalars (four UTF-16 units).
    const QString flag = u"\U0001F1EB\U0001F1F7"_s;
    EXPECT_EQ(diagnosticsBudget(QString(3626, u'a') + flag, 4000), (DiagnosticsBudget{250, false}));
    EXPECT_EQ(diagnosticsBudget(QString(3627, u'a') + flag, 4000), (DiagnosticsBudget{0, true}));
    // The block's wrapper around a budget-sized payload fits the total exactly with the margin.
    const QString text(2378, u'a');
    const QString full = appendFindingsBlock(text, QString(1500, u'x'));
    EXPECT_EQ(full.size() + 50, 4000);
}

} // namespace
} // namespace olvane
