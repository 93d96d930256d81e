// Tests for strict JSON parsing and typed member access.
#include "base/json/JsonReader.h"

#include "base/json/JsonWriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Joins code and message into one line, for example "json.type: expected an object, found an
// array", so a single string comparison checks both parts of an error.
std::string describe(const Error& error)
{
    return error.code.toStdString() + ": " + error.message.toStdString();
}

// Puts all the opening brackets before all the closing ones, so nested(2) is "[[]]" and the
// deepest point lies exactly depth levels down. The depth must not be negative, because the cast
// to size_t would turn it into a huge length.
std::string nested(int depth)
{
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

// Runs each text through both parsers. The code and the message prefix are checked for parseJson
// only; parseOrderedJson just has to refuse the same input.
TEST(JsonParse, RejectsMalformedTextWithoutThrowing)
{
    struct Case
    {
        const char* name;
        // A std::string rather than a pointer, because the nesting rows are built at run time.
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"only whitespace", " \n\t"},
        {"bad literal", "tru"},
        {"trailing comma in object", R"({"a":1,})"},
        {"trailing comma in array", "[1,]"},
        {"missing comma", "[1 2]"},
        {"text after the value", "{} x"},
        {"two values", "1 2"},
        {"single quotes", "{'a':1}"},
        {"unquoted key", "{a:1}"},
        {"leading zero", "01"},
        {"NaN literal", "NaN"},
        {"comment", "// note\n1"},
        {"raw control character in string", "\"a\x01\""},
        {"invalid UTF-8 byte", "\"\xff\""},
        {"overlong UTF-8", "\"\xc0\xaf\""},
        {"UTF-8 encoded surrogate", "\"\xed\xa0\x80\""},
        {"lone surrogate escape", R"("\ud800")"},
        {"bad escape", R"("\x41")"},
        {"number beyond double", "1e400"},
        {"unterminated string", R"({"a":"b)"},
        {"too deep", nested(kJsonMaxDepth + 1)},
        {"far too deep", nested(100000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<nlohmann::json> parsed = parseJson(c.text);
        // Fatal rather than EXPECT, because the lines below read error(), which only a failed
        // result has to offer.
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, kJsonSyntaxError);
        EXPECT_TRUE(parsed.error().message.startsWith(u"invalid JSON"_s))
            << parsed.error().message.toStdString();
        EXPECT_FALSE(parseOrderedJson(c.text).ok());
    }
}

// The parser exceptions of nlohmann::json carry the last text read, so handing their what() on as
// the message would fail here.
TEST(JsonParse, ErrorMessagesNeverQuoteTheInput)
{
    // Each text fails in a different place: inside an unterminated string, at a bare word, and at
    // a number too large for a double. The third stops at the number, so there it is the digits
    // that could leak rather than the string after them.
    const std::string texts[] = {
        R"({"token":"s3cr3t-value)",
        R"({"token":s3cr3t})",
        "[1e4000000, \"s3cr3t\"]",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Result<nlohmann::json> parsed = parseJson(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_FALSE(parsed.error().message.contains(u"s3cr3t"_s))
            << parsed.error().message.toStdString();
        // Only the third text contains these digits; they stand for the overflowing number
        // 1e4000000.
        EXPECT_FALSE(parsed.error().message.contains(u"4000000"_s));
    }
}

// Compares the parsed tree with the expected one, except where the expected value is null, which
// switches the comparison off.
TEST(JsonParse, AcceptsWellFormedValues)
{
    struct Case
    {
        const char* name;
        std::string text;
        nlohmann::json expected;
    };
    // nlohmann::json turns a braced list into an object when each element is a pair that starts
    // with a string, so {{"a", 2}} means {"a":2}. The byte order mark row starts with the bytes EF
    // BB BF, which have to be skipped before the value.
    const Case cases[] = {
        {"scalar at top level", "5", 5},
        {"surrounding whitespace", " \r\n{ \"a\" : [ ] }\t", {{"a", nlohmann::json::array()}}},
        {"byte order mark", "\xef\xbb\xbf{}", nlohmann::json::object()},
        {"repeated key keeps the last", R"({"a":1,"a":2})", {{"a", 2}}},
        {"deepest allowed nesting", nested(kJsonMaxDepth), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<nlohmann::json> parsed = parseJson(c.text);
        ASSERT_TRUE(parsed.ok()) << describe(parsed.error());
        // The nesting row leaves its expected value null and is checked for acceptance only. For
        // the same reason a row that expects the JSON value null would not have its content
        // compared.
        if (!c.expected.is_null()) {
            EXPECT_EQ(*parsed, c.expected);
        }
        // Only acceptance is checked for the ordered parser, not the tree it builds.
        EXPECT_TRUE(parseOrderedJson(c.text).ok());
    }
}

// The length has to come from the byte array or view, not from a search for a terminating NUL.
TEST(JsonParse, ByteArrayUsesItsWholeLength)
{
    EXPECT_TRUE(parseJson(QByteArray("[1]")).ok());
    // A NUL after the value is trailing garbage, not the end of the text.
    EXPECT_FALSE(parseJson(QByteArray("[1]\0", 4)).ok());
    // The ten bytes are "{}", a NUL and a second object. Stopping at the NUL would accept the
    // first object and silently drop the second.
    EXPECT_FALSE(parseJson(std::string_view("{}\0{\"a\":1}", 10)).ok());
    // A default-constructed QByteArray has no bytes, so it fails as empty text does.
    EXPECT_FALSE(parseJson(QByteArray()).ok());
}

// Separates two questions: isIntegerAsWritten looks at the notation, wholeNumber at the value.
// "3.0" is not written as an integer, yet its whole value is 3.
TEST(JsonParse, KeepsIntegersApartFromDoublesAsWritten)
{
    struct Case
    {
        const char* text;
        bool integer;
        // Where an integer is expected: a whole number however it is written.
        std::optional<qint64> whole;
    };
    // The bounds are those of qint64, whose largest value is 9223372036854775807.
    // 18446744073709551615 is written as an integer but exceeds that, so it has no whole value
    // here; 9.3e18 is mathematically whole and exceeds it too. Negative zero gives plain 0 in both
    // notations, and strings and booleans count as neither kind.
    const Case cases[] = {
        {"3", true, 3},
        {"-3", true, -3},
        {"-0", true, 0},
        {"18446744073709551615", true, std::nullopt}, // beyond int64
        {"3.0", false, 3},
        {"0.0", false, 0},
        {"-0.0", false, 0},
        {"1e2", false, 100},
        {"3.5", false, std::nullopt},
        {"9.3e18", false, std::nullopt},
        {"18446744073709551616", false, std::nullopt}, // beyond uint64: only a double can hold it
        {R"("5")", false, std::nullopt},
        {"true", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Result<nlohmann::json> parsed = parseJson(c.text);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(isIntegerAsWritten(*parsed), c.integer);
        EXPECT_EQ(wholeNumber(*parsed), c.whole);
    }
}

// The typed accessors against one document, each row read both as required and as optional.
class JsonObjectReaderTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
    // empty document.
    void SetUp() override
    {
        const auto parsed = parseJson(std::string_view(R"({
            "s": "5", "u": "\u00e9\ud83d\ude00", "i": 3, "f": 3.0, "frac": 3.5, "neg": -7,
            "max": 9223372036854775807, "aboveMax": 9223372036854775808,
            "min": -9223372036854775808, "exp": 1e2, "hugeDouble": 1e19, "tinyDouble": -1e19,
            "b": true, "n": null, "o": {"x": 1}, "a": [1, 2]
        })"));
        ASSERT_TRUE(parsed.ok()) << describe(parsed.error());
        m_document = *parsed;
    }

    // Lives as long as the fixture, so readers built inside a test body cannot outlast the
    // document they were made from.
    nlohmann::json m_document;
};

// Selects the accessor pair for a table row. A new enumerator needs a case in both readRequired
// and readOptional, and its value type needs a matching branch in show.
enum class Kind { string, boolean, integer, number, object, array };

// Turns a value into text so that rows of different types fit one table. The match is on the exact
// type: whatever is not listed falls into the last branch and must have a size(), so an int, for
// instance, would not compile.
template <typename T>
std::string show(const T& value)
{
    if constexpr (std::is_same_v<T, QString>) {
        return value.toStdString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, qint64>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, double>) {
        // Seventeen significant digits are enough to tell any two doubles apart, and the 'g'
        // format drops trailing zeros, so 3.0 shows as "3" and 3.5 as "3.5".
        return QByteArray::number(value, 'g', 17).toStdString();
    } else if constexpr (std::is_same_v<T, JsonObjectReader>) {
        return "object of " + std::to_string(value.json().size());
    } else {
        return "array of " + std::to_string(value.size());
    }
}

// Shows a failure as its error text, so the tables can hold values and errors in the same column.
template <typename T>
std::string show(const Result<T>& result)
{
    return result ? show(*result) : describe(result.error());
}

// More specialized than the overload above, so it is chosen for optional accessors. It keeps three
// outcomes apart: an error, an empty optional shown as "none", and a value. Without it the
// optional itself would reach the size() branch and fail to compile.
template <typename T>
std::string show(const Result<std::optional<T>>& result)
{
    if (!result) {
        return describe(result.error());
    }
    return result->has_value() ? show(**result) : "none";
}

// Calls the accessor that belongs to the kind. There is no default label, so a compiler that warns
// about unhandled enumerators can point at a forgotten case.
std::string readRequired(const JsonObjectReader& r, std::string_view key, Kind kind)
{
    switch (kind) {
    case Kind::string:
        return show(r.requiredString(key));
    case Kind::boolean:
        return show(r.requiredBool(key));
    case Kind::integer:
        return show(r.requiredInt(key));
    case Kind::number:
        return show(r.requiredDouble(key));
    case Kind::object:
        return show(r.requiredObject(key));
    case Kind::array:
        return show(r.requiredArray(key));
    }
    // Reached only for a value outside the listed enumerators. The empty string matches no row,
    // since each row expects some text from the required read.
    return {};
}

// Mirrors readRequired case by case; the two must agree on the kinds, or a row would compare
// results of different types.
std::string readOptional(const JsonObjectReader& r, std::string_view key, Kind kind)
{
    switch (kind) {
    case Kind::string:
        return show(r.optionalString(key));
    case Kind::boolean:
        return show(r.optionalBool(key));
    case Kind::integer:
        return show(r.optionalInt(key));
    case Kind::number:
        return show(r.optionalDouble(key));
    case Kind::object:
        return show(r.optionalObject(key));
    case Kind::array:
        return show(r.optionalArray(key));
    }
    return {};
}

// An optional accessor differs from its required twin for missing and null members only; a wrong
// type or range gives the same error from both.
TEST_F(JsonObjectReaderTest, ReadsExactTypes)
{
    struct Case
    {
        const char* name;
        const char* key;
        Kind kind;
        std::string required;
        std::string optional; // empty: same as required
    };
    // The error code depends on why the read fails. "aboveMax" is an integer that does not fit, so
    // it gives json.range, while 3.5 can never be an integer and gives json.type. Whole doubles
    // pass as integers: 1e2 reads as 100.
    const Case cases[] = {
        {"string", "s", Kind::string, "5", ""},
        {"unicode string", "u", Kind::string, "\u00e9\U0001F600", ""},
        {"digits in a string stay a string", "s", Kind::integer,
         "json.type: s: expected an integer, found a string", ""},
        {"string is not a number", "s", Kind::number,
         "json.type: s: expected a number, found a string", ""},
        {"bool is not a string", "b", Kind::string,
         "json.type: b: expected a string, found a boolean", ""},
        {"integer", "i", Kind::integer, "3", ""},
        {"negative integer", "neg", Kind::integer, "-7", ""},
        {"int64 max", "max", Kind::integer, "9223372036854775807", ""},
        {"int64 min", "min", Kind::integer, "-9223372036854775808", ""},
        {"above int64 max", "aboveMax", Kind::integer, "json.range: aboveMax: integer out of range",
         ""},
        {"whole double as integer", "f", Kind::integer, "3", ""},
        {"exponent as integer", "exp", Kind::integer, "100", ""},
        {"fraction is not an integer", "frac", Kind::integer,
         "json.type: frac: expected an integer, found a fractional number", ""},
        {"double beyond int64", "hugeDouble", Kind::integer,
         "json.range: hugeDouble: integer out of range", ""},
        {"negative double beyond int64", "tinyDouble", Kind::integer,
         "json.range: tinyDouble: integer out of range", ""},
        {"bool is not an integer", "b", Kind::integer,
         "json.type: b: expected an integer, found a boolean", ""},
        {"integer as double", "i", Kind::number, "3", ""},
        {"fraction as double", "frac", Kind::number, "3.5", ""},
        {"bool", "b", Kind::boolean, "true", ""},
        {"integer is not a bool", "i", Kind::boolean,
         "json.type: i: expected a boolean, found an integer", ""},
        {"object", "o", Kind::object, "object of 1", ""},
        {"array is not an object", "a", Kind::object,
         "json.type: a: expected an object, found an array", ""},
        {"array", "a", Kind::array, "array of 2", ""},
        {"object is not an array", "o", Kind::array,
         "json.type: o: expected an array, found an object", ""},
        {"null string", "n", Kind::string, "json.type: n: expected a string, found null", "none"},
        {"null integer", "n", Kind::integer, "json.type: n: expected an integer, found null",
         "none"},
        {"null object", "n", Kind::object, "json.type: n: expected an object, found null", "none"},
        {"missing string", "absent", Kind::string, "json.missing: absent: missing required member",
         "none"},
        {"missing array", "absent", Kind::array, "json.missing: absent: missing required member",
         "none"},
    };
    const Result<JsonObjectReader> reader = JsonObjectReader::from(m_document);
    ASSERT_TRUE(reader.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readRequired(*reader, c.key, c.kind), c.required);
        // An empty expectation means the optional read must match the required one, so the rows
        // where they differ spell out "none".
        EXPECT_EQ(readOptional(*reader, c.key, c.kind),
                  c.optional.empty() ? c.required : c.optional);
    }
}

// A null member exists: value() returns a JsonValue holding null, and requiredValue() accepts it.
// Only an absent key counts as missing. The typed accessors are stricter and refuse null when the
// member is required.
TEST_F(JsonObjectReaderTest, TellsMissingFromNull)
{
    const Result<JsonObjectReader> reader = JsonObjectReader::from(m_document);
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader->presence("absent"), JsonPresence::missing);
    EXPECT_EQ(reader->presence("n"), JsonPresence::null);
    EXPECT_EQ(reader->presence("b"), JsonPresence::present);
    EXPECT_FALSE(reader->value("absent").has_value());
    ASSERT_TRUE(reader->value("n").has_value());
    EXPECT_TRUE(reader->value("n")->isNull());
    const Result<JsonValue> null = reader->requiredValue("n");
    ASSERT_TRUE(null.ok());
    // The document was given no name, so the path is the bare key, without a leading separator.
    EXPECT_EQ(null->path(), u"n"_s);
    EXPECT_EQ(reader->requiredValue("absent").error().code, kJsonMissingError);
}

// The optional name given to from() becomes the path in the error. Without one, the message
// follows the code directly, with no empty path in between.
TEST(JsonObjectReader, RejectsAValueThatIsNotAnObject)
{
    const auto array = nlohmann::json::array();
    const Result<JsonObjectReader> unnamed = JsonObjectReader::from(array);
    ASSERT_FALSE(unnamed.ok());
    EXPECT_EQ(describe(unnamed.error()), "json.type: expected an object, found an array");
    const Result<JsonObjectReader> named = JsonObjectReader::from(array, u"body"_s);
    ASSERT_FALSE(named.ok());
    EXPECT_EQ(describe(named.error()), "json.type: body: expected an object, found an array");
    EXPECT_FALSE(JsonArrayReader::from(nlohmann::json::object()).ok());
}

// A record decoder written the way callers write theirs.
struct Check
{
    QString checkId;
    QString status;
    // Stays empty both when the member is absent and when it is null; the record does not keep the
    // difference.
    std::optional<QString> detail;
    qint64 durationMs = 0;

    // Lets whole vectors of records be compared in one EXPECT_EQ, member by member.
    friend bool operator==(const Check&, const Check&) = default;
};

// Reads the members one after another and returns the first error. The order therefore decides
// what is reported: {"checkId":"c","status":5} also lacks durationMs, but the error names status.
Result<Check> checkFromJson(const JsonObjectReader& r)
{
    Check check;
    auto checkId = r.requiredString("checkId");
    if (!checkId) {
        return checkId.error();
    }
    auto status = r.requiredString("status");
    if (!status) {
        return status.error();
    }
    auto detail = r.optionalString("detail");
    if (!detail) {
        return detail.error();
    }
    auto duration = r.requiredInt("durationMs");
    if (!duration) {
        return duration.error();
    }
    // Each result is dereferenced only here, after all four were found to hold a value.
    return Check{*checkId, *status, *detail, *duration};
}

// Goes from text to document, root object, "run" and "checks", handing back the error of the first
// step that fails. The document is a local that stays alive until the records are built, and these
// hold their own strings.
Result<std::vector<Check>> reportFromJson(const QByteArray& text)
{
    const Result<nlohmann::json> document = parseJson(text);
    if (!document) {
        return document.error();
    }
    // The root gets no name, so paths begin with the first key, as in "run.checks[2].status".
    const Result<JsonObjectReader> root = JsonObjectReader::from(*document);
    if (!root) {
        return root.error();
    }
    const Result<JsonObjectReader> run = root->requiredObject("run");
    if (!run) {
        return run.error();
    }
    const Result<JsonArrayReader> checks = run->requiredArray("checks");
    if (!checks) {
        return checks.error();
    }
    // An element that is not an object fails with its index, as in "run.checks[1]", before there
    // are any members to read.
    return checks->mapObjects<Check>(checkFromJson);
}

// The members "extra" and "version" are unknown to the decoder and must not cause an error,
// whatever they contain. A null detail becomes an empty optional, and the duration 3.0 is accepted
// as 3.
TEST(JsonRecordDecoding, DecodesRecordsAndIgnoresUnknownMembers)
{
    const Result<std::vector<Check>> report = reportFromJson(R"({"run":{"checks":[
        {"checkId":"disk","status":"ok","durationMs":12,"extra":[1,{"x":null}]},
        {"checkId":"dns","status":"failed","detail":null,"durationMs":3.0},
        {"checkId":"net","status":"warning","detail":"slow","durationMs":0}
    ]},"version":2})");
    ASSERT_TRUE(report.ok()) << describe(report.error());
    const std::vector<Check> expected = {
        {u"disk"_s, u"ok"_s, std::nullopt, 12},
        {u"dns"_s, u"failed"_s, std::nullopt, 3},
        {u"net"_s, u"warning"_s, u"slow"_s, 0},
    };
    EXPECT_EQ(*report, expected);
}

// The path has to grow with each container entered, and array indexes count from zero.
TEST(JsonRecordDecoding, ErrorsNameTheKeyPath)
{
    struct Case
    {
        const char* name;
        QByteArray text;
        std::string expected;
    };
    // A valid element to place before a broken one. Two of them push the broken one to index 2,
    // which shows that the index is counted and not fixed at 0.
    const QByteArray good = R"({"checkId":"a","status":"ok","durationMs":1})";
    const Case cases[] = {
        {"wrong type deep in an array",
         R"({"run":{"checks":[)" + good + "," + good + R"(,{"checkId":"c","status":5}]}})",
         "json.type: run.checks[2].status: expected a string, found an integer"},
        {"missing member in an element", R"({"run":{"checks":[{"checkId":"c","status":"ok"}]}})",
         "json.missing: run.checks[0].durationMs: missing required member"},
        {"optional of the wrong type",
         R"({"run":{"checks":[{"checkId":"c","status":"ok","detail":7,"durationMs":1}]}})",
         "json.type: run.checks[0].detail: expected a string, found an integer"},
        {"element not an object", R"({"run":{"checks":[)" + good + R"(,"disk"]}})",
         "json.type: run.checks[1]: expected an object, found a string"},
        {"fractional duration",
         R"({"run":{"checks":[{"checkId":"c","status":"ok","durationMs":1.5}]}})",
         "json.type: run.checks[0].durationMs: expected an integer, found a fractional number"},
        {"container of the wrong type", R"({"run":{"checks":{}}})",
         "json.type: run.checks: expected an array, found an object"},
        {"missing container", R"({"run":{}})", "json.missing: run.checks: missing required member"},
        {"root not an object", "[]", "json.type: expected an object, found an array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::vector<Check>> report = reportFromJson(c.text);
        ASSERT_FALSE(report.ok());
        EXPECT_EQ(describe(report.error()), c.expected);
    }
}

// The keys come back as a, b although the text has b first, because nlohmann::json keeps object
// members sorted by key.
TEST(JsonRecordDecoding, MapsObjectMembersByName)
{
    const auto document = parseJson(std::string_view(R"({"limits":{"b":2,"a":1}})"));
    ASSERT_TRUE(document.ok());
    const auto limits = JsonObjectReader::from(*document)->requiredObject("limits");
    ASSERT_TRUE(limits.ok());
    EXPECT_EQ(limits->keys(), QStringList({u"a"_s, u"b"_s}));
    const auto values = limits->mapValues<qint64>([](const JsonValue& v) { return v.asInt(); });
    ASSERT_TRUE(values.ok()) << describe(values.error());
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(*values, (QMap<QString, qint64>{{u"a"_s, 1}, {u"b"_s, 2}}));

    const auto strings =
        limits->mapValues<QString>([](const JsonValue& v) { return v.asString(); });
    // Both members are integers and would fail. The error names limits.a because the members are
    // visited in key order.
    ASSERT_FALSE(strings.ok());
    EXPECT_EQ(describe(strings.error()),
              "json.type: limits.a: expected a string, found an integer");
}

} // namespace
} // namespace olvane

namespace olvane {
namespace {

// The null QString is written as an empty string and still compares equal afterwards, since Qt
// treats null and empty strings as equal in ==.
TEST(JsonArrayReader, StringsRoundTripAndNameTheFirstNonString)
{
    const QStringList list{QStringLiteral("a/b"), QStringLiteral("é"), QString()};
    const auto json = jsonStringArray(list);
    const auto reader = JsonArrayReader::from(json, QStringLiteral("steps"));
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(reader->strings().toOptional(), list);

    const auto mixed = nlohmann::json::array({"a", 2});
    // The first element is a string, so the error must carry index 1, the position of the number,
    // after the name passed to from().
    const auto bad = JsonArrayReader::from(mixed, QStringLiteral("steps"))->strings();
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().message.startsWith(QStringLiteral("steps[1]")))
        << bad.error().message.toStdString();
}

} // namespace
} // namespace olvane
