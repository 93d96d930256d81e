// Tests for the exact JSON writer: layout, string escapes, number text, failures, round trips.
#include "base/json/JsonWriter.h"

#include "base/json/JsonReader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;

// Keeps the keys in the order of the text. The check is non-fatal because GoogleTest's ASSERT
// macros need a function returning void; on failure the caller goes on with a null value, and its
// comparison will normally fail as well.
nlohmann::ordered_json ordered(std::string_view text)
{
    Result<nlohmann::ordered_json> parsed = parseOrderedJson(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(parsed).value() : nlohmann::ordered_json();
}

// Gives either the JSON text or "error code: message", so success and failure share one expected
// column. The two cannot be confused, because no JSON text starts with "error".
template <typename Json>
std::string written(const Json& value, JsonWriteOptions options = {})
{
    const Result<QByteArray> text = JsonWriter(options).write(value);
    if (!text) {
        return "error " + text.error().code.toStdString() + ": " +
               text.error().message.toStdString();
    }
    return text->toStdString();
}

// Compares the output byte for byte, including the absence of a final newline.
TEST(JsonWriterLayout, WritesExactText)
{
    struct Case
    {
        const char* name;
        const char* input;
        JsonWriteOptions options;
        std::string expected;
    };
    // The keys are out of order at both levels, b before a and d before c, so a sort that stopped
    // at the outer object would be noticed. The empty object and array show that they stay on one
    // line even in the pretty layout.
    const char* document = R"({"b":1,"a":[1,{"d":null,"c":true}],"e":{},"f":[]})";
    const Case cases[] = {
        {"compact keeps insertion order",
         document,
         {},
         R"({"b":1,"a":[1,{"d":null,"c":true}],"e":{},"f":[]})"},
        {"compact sorted",
         document,
         {.sortKeys = true},
         R"({"a":[1,{"c":true,"d":null}],"b":1,"e":{},"f":[]})"},
        {"pretty sorted",
         document,
         {.sortKeys = true, .pretty = true},
         "{\n"
         "  \"a\" : [\n"
         "    1,\n"
         "    {\n"
         "      \"c\" : true,\n"
         "      \"d\" : null\n"
         "    }\n"
         "  ],\n"
         "  \"b\" : 1,\n"
         "  \"e\" : {},\n"
         "  \"f\" : []\n"
         "}"},
        {"pretty top-level array",
         R"([[],[[false]],"x"])",
         {.pretty = true},
         "[\n"
         "  [],\n"
         "  [\n"
         "    [\n"
         "      false\n"
         "    ]\n"
         "  ],\n"
         "  \"x\"\n"
         "]"},
        {"pretty empty object", "{}", {.pretty = true}, "{}"},
        {"pretty empty array", "[]", {.pretty = true}, "[]"},
        {"pretty scalar", R"("a b")", {.pretty = true}, R"("a b")"},
        {"slashes escaped by default",
         R"({"a/b":"https://x.test/p"})",
         {},
         R"({"a\/b":"https:\/\/x.test\/p"})"},
        {"slashes raw",
         R"({"a/b":"https://x.test/p"})",
         {.escapeSlashes = false},
         R"({"a/b":"https://x.test/p"})"},
        {"whitespace of the input dropped",
         " [ 1 , { \"k\" : \"v w\" } ] ",
         {},
         R"([1,{"k":"v w"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The input goes through the ordered parser; a plain nlohmann::json would have sorted the
        // keys before the writer saw them.
        EXPECT_EQ(written(ordered(c.input), c.options), c.expected);
    }
}

TEST(JsonWriterLayout, SortsKeysByUtf16CodeUnits)
{
    // U+1F600 is a surrogate pair in UTF-16 (0xD83D...), so it sorts before U+FF61, while its
    // UTF-8 bytes (0xF0...) sort after U+FF61's (0xEF...).
    const std::string emoji = "\U0001F600";
    const std::string halfwidth = "\uFF61";
    // Filled in an order that matches neither sorted form, so each expected text can come from one
    // ordering only.
    nlohmann::ordered_json insertion;
    insertion[halfwidth] = 1;
    insertion[emoji] = 2;
    insertion["\u00e9"] = 3;
    insertion["a"] = 4;
    // Copying into the plain type re-sorts the members, as its map compares keys by their UTF-8
    // bytes.
    nlohmann::json plain(insertion);

    const std::string utf16Order =
        "{\"a\":4,\"\u00e9\":3,\"" + emoji + "\":2,\"" + halfwidth + "\":1}";
    const std::string byteOrder =
        "{\"a\":4,\"\u00e9\":3,\"" + halfwidth + "\":1,\"" + emoji + "\":2}";
    EXPECT_EQ(written(insertion, {.sortKeys = true}), utf16Order);
    // The members of the plain type are already sorted, but by bytes, so the writer still has to
    // sort them itself to get UTF-16 order.
    EXPECT_EQ(written(plain, {.sortKeys = true}), utf16Order);
    EXPECT_EQ(written(plain), byteOrder);
    EXPECT_EQ(written(insertion),
              "{\"" + halfwidth + "\":1,\"" + emoji + "\":2,\"\u00e9\":3,\"a\":4}");
}

// JSON demands escapes for the quote, the backslash and characters below 0x20. DEL, U+2028 and
// other non-ASCII text must pass through unchanged.
TEST(JsonWriterStrings, EscapesOnlyWhatJsonRequires)
{
    struct Case
    {
        const char* name;
        // A std::string so that the NUL row can carry its explicit length of 3; a plain pointer
        // would end after the "a".
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", "abc", R"("abc")"},
        {"empty", "", R"("")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"other controls in lower-case hex", "\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
        {"DEL stays raw", "\x7f", "\"\x7f\""},
        {"non-ASCII raw", "caf\u00e9 \u65e5\u672c \U0001F600",
         "\"caf\u00e9 \u65e5\u672c \U0001F600\""},
        {"line separator raw", "\u2028", "\"\u2028\""},
        {"escapes between raw runs", "x\ny\"z", R"("x\ny\"z")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(nlohmann::json(c.input)), c.expected);
        // Writes the same text as a key, since keys need the same escaping as values. This also
        // covers the empty key.
        nlohmann::json keyed;
        keyed[c.input] = 0;
        EXPECT_EQ(written(keyed), "{" + c.expected + ":0}");
    }
}

// The bad text sits behind a good string in an array, so the error must give both the key and the
// index, k[1].
TEST(JsonWriterStrings, RejectsInvalidUtf8)
{
    const std::string invalid[] = {
        "\xff",
        "\xc0\xaf",         // overlong "/"
        "\xed\xa0\x80",     // a surrogate
        "\xe2\x82",         // truncated sequence
        "\xf4\x90\x80\x80", // beyond U+10FFFF
    };
    for (const std::string& text : invalid) {
        // PrintToString escapes unprintable bytes, which keeps the trace readable for these
        // inputs.
        SCOPED_TRACE(testing::PrintToString(text));
        nlohmann::json value = {{"k", {"ok", text}}};
        EXPECT_EQ(written(value),
                  "error json.unwritable: k[1]: cannot write a string that is not valid UTF-8");
        nlohmann::json keyed;
        keyed[text] = 1;
        // For a bad key only the error code is fixed; the rest of the message is left open.
        EXPECT_TRUE(written(keyed).starts_with("error json.unwritable"));
    }
}

// Whole doubles up to 2^53 are written as integers, without point or exponent, and negative zero
// loses its sign. Other values use the fewest digits that read back exactly: 0.1 stays "0.1",
// while 0.1 + 0.2 needs seventeen digits.
TEST(JsonWriterNumbers, WritesPlatformNumberText)
{
    struct Case
    {
        const char* name;
        double value;
        std::string expected;
    };
    // The last magnitude written plainly. The next double above it is 2^53 + 2, which already gets
    // an exponent: "9.007199254740994e+15".
    const double twoTo53 = 9007199254740992.0;
    const Case cases[] = {
        {"whole double as integer", 2.0, "2"},
        {"zero", 0.0, "0"},
        {"negative zero", -0.0, "0"},
        {"negative whole", -42.0, "-42"},
        {"two decimals", 12.35, "12.35"},
        {"tenth", 0.1, "0.1"},
        {"classic sum", 0.1 + 0.2, "0.30000000000000004"},
        {"negative fraction", -1.5, "-1.5"},
        {"large fraction", 4503599627370495.5, "4503599627370495.5"},
        {"smallest plain decimal", 0.0001, "0.0001"},
        {"below 1e-4 uses exponent", 0.00001, "1e-05"},
        {"1e-7", 1e-7, "1e-07"},
        {"mantissa with digits", 1.25e-9, "1.25e-09"},
        {"whole below 2^53", twoTo53 - 1, "9007199254740991"},
        {"2^53 still plain", twoTo53, "9007199254740992"},
        {"above 2^53 uses exponent", twoTo53 + 2, "9.007199254740994e+15"},
        {"1e16", 1e16, "1e+16"},
        {"three-digit exponent", 1.5e300, "1.5e+300"},
        {"largest double", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(nlohmann::json(c.value)), c.expected);
    }
}

// Integers must not pass through a double on the way out. 9007199254740993 is 2^53 + 1, which a
// double cannot hold; it would come out as 9007199254740992.
TEST(JsonWriterNumbers, WritesIntegersExactly)
{
    struct Case
    {
        const char* name;
        nlohmann::json value;
        std::string expected;
    };
    const Case cases[] = {
        {"zero", 0, "0"},
        {"negative", -1, "-1"},
        {"int64 max", std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {"int64 min", std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        {"beyond double precision", std::int64_t(9007199254740993), "9007199254740993"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.value), c.expected);
    }
}

// These values cannot come from parsed text, only from code that builds a document. A nested one
// is reported with its path, such as a.b[1], and a top-level one without.
TEST(JsonWriterFailures, RefusesValuesJsonCannotHold)
{
    struct Case
    {
        const char* name;
        nlohmann::json value;
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"NaN", nan, "error json.unwritable: cannot write a non-finite number"},
        {"infinity", inf, "error json.unwritable: cannot write a non-finite number"},
        {"negative infinity in a document",
         {{"a", {{"b", {1, -inf}}}}},
         "error json.unwritable: a.b[1]: cannot write a non-finite number"},
        {"binary",
         {{"blob", nlohmann::json::binary({1, 2})}},
         "error json.unwritable: blob: cannot write binary data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.value), c.expected);
        // Sorting and indenting must change neither the outcome nor the path.
        EXPECT_EQ(written(c.value, {.sortKeys = true, .pretty = true}), c.expected);
    }
    // Covers the remaining combination, writeString with the ordered type.
    EXPECT_FALSE(JsonWriter().writeString(nlohmann::ordered_json(nan)).ok());
}

TEST(JsonWriterFailures, CapsNestingDepth)
{
    // Starts with one empty array, which is depth 1, and wraps it depth - 1 times, so nest(2) is
    // [[]]. The explicit array() call matters because braces around a single json value may copy
    // it instead of wrapping it.
    const auto nest = [](int depth) {
        nlohmann::json value = nlohmann::json::array();
        for (int i = 1; i < depth; ++i) {
            value = nlohmann::json::array({std::move(value)});
        }
        return value;
    };
    EXPECT_TRUE(JsonWriter().write(nest(kJsonMaxDepth)).ok());
    // One level past the limit. The writer uses the same constant as the parser, so what it
    // accepts is not too deep to be read back.
    const Result<QByteArray> tooDeep = JsonWriter().write(nest(kJsonMaxDepth + 1));
    ASSERT_FALSE(tooDeep.ok());
    EXPECT_EQ(tooDeep.error().code, kJsonUnwritableError);
}

// The documents are spelled as the writer spells them, with escaped slashes and two-digit
// exponents. An equivalent spelling such as 1e-7 would come back as 1e-07 and fail the comparison.
TEST(JsonWriterRoundTrip, CanonicalDocumentsComeBackUnchanged)
{
    const char* documents[] = {
        R"({"z":[1,-2,3.5,1e-07,1.5e+300,9223372036854775807,-9223372036854775808],"a":null})",
        R"({"text":"tab\tquote\"slash\/back\\ctl\u0001 caf)"
        "\u00e9 \U0001F600"
        R"(","nested":{"empty":{},"list":[],"flags":[true,false]}})",
        R"([0.1,0.30000000000000004,12.35,18446744073709551615,"18446744073709551616"])",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        EXPECT_EQ(written(ordered(document)), document);
        const std::string pretty = written(ordered(document), {.pretty = true});
        // Parsing the indented text and writing it compactly must lead back to the start, so the
        // layout adds nothing but whitespace.
        EXPECT_EQ(written(ordered(pretty)), document);
    }
}

// Random bit patterns spread the values over the whole exponent range, including very large and
// very small numbers, instead of clustering them in one interval.
TEST(JsonWriterRoundTrip, EveryFiniteDoubleReadsBackExactly)
{
    // The fixed seed repeats the same values with the same standard library, so a failure can be
    // reproduced.
    std::mt19937_64 random(20240611);
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int i = 0; i < 20000; ++i) {
        const double value = std::bit_cast<double>(bits(random));
        // About one pattern in 2048 has all exponent bits set and is an infinity or NaN, which the
        // writer refuses.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = written(nlohmann::json(value));
        const Result<nlohmann::json> back = parseJson(text);
        ASSERT_TRUE(back.ok()) << text;
        // A small whole value such as 2.0 is written "2" and parsed as an integer, so
        // get<double>() converts it back first; that is exact up to 2^53.
        ASSERT_EQ(back->get<double>(), value) << text;
    }
}

// Slash escaping is turned off, so "/tmp" must appear unchanged, and the character outside the
// basic plane must arrive as a proper surrogate pair in the QString.
TEST(JsonWriterRoundTrip, WriteStringGivesTheSameTextAsQString)
{
    const nlohmann::json value = {{"name", "Zo\u00eb \U0001F600"}, {"path", "/tmp"}};
    const Result<QString> text = JsonWriter({.escapeSlashes = false}).writeString(value);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, u"{\"name\":\"Zo\u00eb \U0001F600\",\"path\":\"/tmp\"}"_s);
}

} // namespace
} // namespace olvane
