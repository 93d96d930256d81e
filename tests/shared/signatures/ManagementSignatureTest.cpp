// Tests of the signature list: the built-in list, lossy decoding with validation, and lookups.
#include "shared/signatures/ManagementSignature.h"

#include "base/json/JsonReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace olvane {
namespace {

using namespace Qt::StringLiterals;
using Category = ManagementSignature::Category;
using Evidence = ManagementToolMatch::Evidence;

// Gives an entry that load keeps, with both the mac and the linux part filled, so a case can spoil
// one member and know that this change alone decides the outcome. In these brace lists nlohmann
// reads a list made only of pairs that start with a string as an object, while `{"ToolSvc"}`
// becomes a list of one text.
nlohmann::json validEntry(const char* id = "tool.one")
{
    return {{"id", id},
            {"name", "Tool One"},
            {"category", "rmm"},
            {"confidence", "unconfirmed"},
            {"notes", "maintainer note"},
            {"windows", {{"services", {"ToolSvc"}}}},
            {"mac",
             {{"bundleIds", {"com.example.Tool"}},
              {"paths", {"/Library/Tool"}},
              {"launchdLabels", {"com.example.*"}},
              {"mdmHosts", {"*.example.com"}},
              {"server",
               {{"file", "/Library/Preferences/com.example.plist"},
                {"format", "plist"},
                {"key", "url"}}}}},
            {"linux",
             {{"packages", {"tool-agent"}},
              {"paths", {"/opt/tool"}},
              {"units", {"tool-agent.service"}},
              {"server",
               {{"file", "/etc/tool/agent.conf"}, {"format", "keyValue"}, {"key", "server"}}}}}};
}

// Wraps the entries in an envelope whose own members decode, so a refusal comes from an entry and
// not from what surrounds it. Version 5 differs from the built-in list's 3 and the empty list's 0,
// so finding it in a result shows that the document was read.
QByteArray document(const nlohmann::json& signatures)
{
    return QByteArray::fromStdString(
        nlohmann::json({{"schemaVersion", 1}, {"version", 5}, {"signatures", signatures}}).dump());
}

TEST(ManagementSignatureTest, BuiltInListHoldsEveryToolInOrder)
{
    const auto& list = ManagementSignatureList::builtIn();
    EXPECT_EQ(list.schemaVersion, 1);
    EXPECT_EQ(list.version, 3);
    // load leaves out a faulty entry without failing, so a slip in the built-in document would
    // show as a smaller count. The assertion stops the test because the fixed positions 19 and 34
    // below must exist.
    ASSERT_EQ(list.signatures.size(), 56);
    EXPECT_EQ(list, ManagementSignatureList::load(ManagementSignatureList::builtInDocument()));
    EXPECT_EQ(list.signatures.first().id, u"jamf.pro");
    EXPECT_EQ(list.signatures[19].id, u"level");
    EXPECT_EQ(list.signatures[34].id, u"google.endpoint");
    EXPECT_EQ(list.signatures.last().id, u"rsnapshot");
    // Every tool known on this computer says so in its own part; the other platform's part is
    // kept as it was.
    EXPECT_EQ(std::count_if(list.signatures.begin(), list.signatures.end(),
                            [](const auto& s) { return s.linux.has_value(); }),
              31);
    const auto puppet = list.signature(u"puppet"_s);
    ASSERT_TRUE(puppet && puppet->linux && puppet->linux->server);
    EXPECT_FALSE(puppet->mac);
    EXPECT_EQ(puppet->linux->server->format, ManagementSignature::ServerSource::Format::keyValue);
    EXPECT_EQ(list.signature(u"tactical.rmm"_s)->linux->server->format,
              ManagementSignature::ServerSource::Format::json);
    // Indexed by the integer value of the category, so the numbers must follow the enumerators'
    // order and a new category needs an entry here. They add up to the size asserted above: 12 +
    // 17 + 7 + 12 + 8 = 56.
    const int expected[] = {12, 17, 7, 12, 8};
    for (const auto category : ManagementSignature::allCategories) {
        EXPECT_EQ(std::count_if(list.signatures.begin(), list.signatures.end(),
                                [category](const auto& s) { return s.category == category; }),
                  expected[int(category)])
            << toString(category).toStdString();
    }
    QStringList confirmed;
    for (const auto& signature : list.signatures) {
        if (signature.confidence == ManagementSignature::Confidence::confirmed) {
            confirmed.append(signature.id);
        }
    }
    // The ids were collected in list order, so this fails both when another tool becomes confirmed
    // and when the two change places.
    EXPECT_EQ(confirmed, (QStringList{u"jamf.pro"_s, u"level"_s}));

    const auto jamf = list.signature(u"jamf.pro"_s);
    ASSERT_TRUE(jamf && jamf->mac && jamf->mac->server);
    EXPECT_EQ(jamf->name, u"Jamf Pro");
    EXPECT_EQ(jamf->mac->server->key, u"jss_url");
    EXPECT_EQ(jamf->mac->mdmHosts.size(), 1);
    // The lookup compares ids exactly and does not fold case, so a caller must pass the stored
    // lower-case spelling. An unknown id gives a result that tests false.
    EXPECT_FALSE(list.signature(u"Jamf.Pro"_s));
    EXPECT_FALSE(list.signature(u"unknown"_s));
    const auto mosyle = list.signature(u"mosyle"_s);
    ASSERT_TRUE(mosyle && mosyle->mac);
    // A part that is present may still have empty lists, so code that finds a mac part cannot
    // count on a path or a label in it.
    EXPECT_TRUE(mosyle->mac->paths.isEmpty() && mosyle->mac->launchdLabels.isEmpty());
    EXPECT_FALSE(list.signature(u"tactical.rmm"_s)->mac);
}

TEST(ManagementSignatureTest, DropsOnlyTheEntriesThatFailToDecodeOrValidate)
{
    struct Case
    {
        const char* name;
        std::function<void(nlohmann::json&)> change;
        bool kept;
    };
    // Captures by copy because the returned function runs in the loop further down, after this
    // helper has returned. `key` is only a pointer, so pass a string literal. A braced argument
    // such as `{"/a", 3}` arrives as a JSON list.
    auto mac = [](const char* key, nlohmann::json value) {
        return [key, value](nlohmann::json& e) { e["mac"][key] = value; };
    };
    // GCC and Clang predefine `linux` as a macro in their GNU dialects, where this name would not
    // compile; it needs a strict -std=c++ mode or the macro undefined.
    auto linux = [](const char* key, nlohmann::json value) {
        return [key, value](nlohmann::json& e) { e["linux"][key] = value; };
    };
    // Many cases stand on either side of a rule. An id may have 64 characters but not 65. A path
    // must be absolute and free of `.` and `..` components, yet a doubled slash passes. A star may
    // end a launchd label or a unit and may lead a host, but not stand inside one. A missing, null
    // or empty mac part is fine, while one wrong element, such as the 3 in `{"/a", 3}`, costs the
    // whole entry. The trailing newline has a case because `$` in Perl-style patterns also matches
    // just before a final newline.
    const Case cases[] = {
        {"valid", [](auto&) {}, true},
        {"no mac", [](auto& e) { e.erase("mac"); }, true},
        {"null mac", [](auto& e) { e["mac"] = nullptr; }, true},
        {"empty mac", [](auto& e) { e["mac"] = nlohmann::json::object(); }, true},
        {"null paths", mac("paths", nullptr), true},
        {"number among paths", mac("paths", {"/a", 3}), false},
        {"not an object", [](auto& e) { e = "jamf"; }, false},
        {"name missing", [](auto& e) { e.erase("name"); }, false},
        {"empty name", [](auto& e) { e["name"] = ""; }, false},
        {"unknown category", [](auto& e) { e["category"] = "remoteAccess"; }, false},
        {"unknown confidence", [](auto& e) { e["confidence"] = "maybe"; }, false},
        {"notes of the wrong type", [](auto& e) { e["notes"] = 3; }, false},
        {"upper-case id", [](auto& e) { e["id"] = "Tool.one"; }, false},
        {"id starting with a dot", [](auto& e) { e["id"] = ".tool"; }, false},
        {"id starting with a hyphen", [](auto& e) { e["id"] = "-tool"; }, false},
        {"id with a trailing newline", [](auto& e) { e["id"] = "tool\n"; }, false},
        {"id of 64 letters", [](auto& e) { e["id"] = std::string(64, 'a'); }, true},
        {"id of 65 letters", [](auto& e) { e["id"] = std::string(65, 'a'); }, false},
        {"relative path", mac("paths", {"Library/Tool"}), false},
        {"dot component", mac("paths", {"/Library/./Tool"}), false},
        {"parent component", mac("paths", {"/Library/../etc"}), false},
        {"star in a path", mac("paths", {"/Library/Tool*"}), false},
        {"backslash in a path", mac("paths", {"/Library\\Tool"}), false},
        {"doubled slash", mac("paths", {"/Library//Tool"}), true},
        {"root alone", mac("paths", {"/"}), true},
        {"bad bundle id", mac("bundleIds", {"com example"}), false},
        {"label with one final star", mac("launchdLabels", {"screenconnect-*"}), true},
        {"label starting with a star", mac("launchdLabels", {"*.jamf"}), false},
        {"label with an inner star", mac("launchdLabels", {"com.*.agent"}), false},
        {"label with two final stars", mac("launchdLabels", {"com.jamf**"}), false},
        {"plain host", mac("mdmHosts", {"mdm.example.com"}), true},
        {"upper-case host", mac("mdmHosts", {"*.Example.com"}), false},
        {"inner star host", mac("mdmHosts", {"mdm.*.example.com"}), false},
        {"host with a port", mac("mdmHosts", {"mdm.example.com:443"}), false},
        {"server without key", [](auto& e) { e["mac"]["server"]["key"] = ""; }, false},
        {"server with relative file", [](auto& e) { e["mac"]["server"]["file"] = "prefs.plist"; },
         false},
        {"server of unknown format", [](auto& e) { e["mac"]["server"]["format"] = "xml"; }, false},
        {"server missing its key", [](auto& e) { e["mac"]["server"].erase("key"); }, false},
        {"this computer's part alone", [](auto& e) { e.erase("mac"); }, true},
        {"empty part here", linux("units", nlohmann::json::array()), true},
        {"package with plus and dots", linux("packages", {"libstdc++6", "g++-12"}), true},
        {"upper-case package", linux("packages", {"Puppet"}), false},
        {"one-letter package", linux("packages", {"a"}), false},
        {"template unit pattern", linux("units", {"tigervncserver@*"}), true},
        {"unit with an inner star", linux("units", {"x*.service"}), false},
        {"unit with a space", linux("units", {"tool agent.service"}), false},
        {"parent component here", linux("paths", {"/opt/../etc/shadow"}), false},
        {"relative server file here",
         [](auto& e) {
             // Replaces the whole server object with one whose format and key are usable, so only
             // the missing leading slash of `etc/x` can get the entry dropped.
             e["linux"]["server"] = {{"file", "etc/x"}, {"format", "json"}, {"key", "k"}};
         },
         false},
        {"part of the wrong type", [](auto& e) { e["linux"] = {"/opt/tool"}; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = validEntry();
        c.change(entry);
        // The valid `first` ahead of the changed entry shows that a drop stays local: 2 signatures
        // when the change is allowed, 1 when it is not. Its id must differ from `tool.one`,
        // because a repeated id would be dropped as a duplicate and blur the count.
        const auto list = ManagementSignatureList::load(document({validEntry("first"), entry}));
        EXPECT_EQ(list.signatures.size(), c.kept ? 2 : 1);
        EXPECT_EQ(list.signatures.first().id, u"first");
    }
}

TEST(ManagementSignatureTest, KeepsTheFirstValidEntryOfAnId)
{
    // Four entries go in and two come out. The second `dup` loses to the first although it is
    // valid. The nameless `later` is dropped without claiming its id, so the valid `later` behind
    // it is kept; if an invalid entry could reserve an id, that tool would be lost altogether.
    auto second = validEntry("dup");
    second["name"] = "Second";
    auto invalid = validEntry("later");
    invalid["name"] = "";
    auto valid = validEntry("later");
    valid["name"] = "Valid";
    const auto list =
        ManagementSignatureList::load(document({validEntry("dup"), second, invalid, valid}));
    ASSERT_EQ(list.signatures.size(), 2);
    EXPECT_EQ(list.signatures[0].name, u"Tool One");
    EXPECT_EQ(list.signatures[1].name, u"Valid");
    EXPECT_EQ(list.version, 5);
}

TEST(ManagementSignatureTest, AnUndecodableDocumentIsTheEmptyList)
{
    const ManagementSignatureList empty{1, 0, {}};
    // The inputs are text that is not JSON, a document without `version`, and two whose
    // `signatures` is no list: `{{"id", 1}}` turns into an object, and the last is plain text. A
    // bad element costs only itself, but a bad envelope costs the whole list, and even a readable
    // version 2 falls back to 0.
    for (const auto& bytes :
         {QByteArray("not json"),
          QByteArray::fromStdString(
              nlohmann::json({{"schemaVersion", 1}, {"signatures", nlohmann::json::array()}})
                  .dump()),
          QByteArray::fromStdString(
              nlohmann::json({{"schemaVersion", 1}, {"version", 2}, {"signatures", {{"id", 1}}}})
                  .dump()),
          QByteArray::fromStdString(
              nlohmann::json({{"schemaVersion", 1}, {"version", 2}, {"signatures", "x"}})
                  .dump())}) {
        SCOPED_TRACE(bytes.toStdString());
        EXPECT_EQ(ManagementSignatureList::load(bytes), empty);
    }
    // An unfamiliar schema version does not empty the list: 9 is handed on with the one decoded
    // entry, so a caller that cares has to compare the number itself.
    const auto other = ManagementSignatureList::load(QByteArray::fromStdString(
        nlohmann::json({{"schemaVersion", 9}, {"version", 3}, {"signatures", {validEntry()}}})
            .dump()));
    EXPECT_EQ(other.schemaVersion, 9);
    EXPECT_EQ(other.signatures.size(), 1);
}

TEST(ManagementSignatureTest, WritesEveryMacListAndRoundTrips)
{
    ManagementSignature bare{u"bare"_s,
                             u"Bare"_s,
                             Category::backup,
                             ManagementSignature::Confidence::confirmed,
                             std::nullopt,
                             ManagementSignature::Mac{},
                             ManagementSignature::Linux{}};
    const auto json = toJson(bare);
    EXPECT_FALSE(json.contains("notes"));
    // The exact comparison also proves that an absent server leaves no key behind, while empty
    // lists are still written as `[]`.
    EXPECT_EQ(json["mac"], nlohmann::json({{"bundleIds", nlohmann::json::array()},
                                           {"paths", nlohmann::json::array()},
                                           {"launchdLabels", nlohmann::json::array()},
                                           {"mdmHosts", nlohmann::json::array()}}));
    EXPECT_EQ(json["linux"], nlohmann::json({{"packages", nlohmann::json::array()},
                                             {"paths", nlohmann::json::array()},
                                             {"units", nlohmann::json::array()}}));
    EXPECT_EQ(managementSignatureFromJson(json).value(), bare);
    for (const auto& signature : ManagementSignatureList::builtIn().signatures) {
        EXPECT_EQ(managementSignatureFromJson(toJson(signature)).value(), signature);
    }
    // Takes the whole list through text and load, which would leave out an entry it could not
    // accept without reporting it; comparing with the original catches that.
    const auto list = ManagementSignatureList::builtIn();
    EXPECT_EQ(ManagementSignatureList::load(QByteArray::fromStdString(toJson(list).dump())), list);
}

TEST(ManagementSignatureTest, OrdersEvidenceByItsRawText)
{
    QList<Evidence> evidence{Evidence::path, Evidence::app, Evidence::mdmHost, Evidence::launchd};
    std::sort(evidence.begin(), evidence.end());
    EXPECT_EQ(evidence, (QList<Evidence>{Evidence::app, Evidence::launchd, Evidence::mdmHost,
                                         Evidence::path}));
    EXPECT_TRUE(Evidence::mdmHost < Evidence::path);
    EXPECT_TRUE(Evidence::path > Evidence::launchd);
    EXPECT_TRUE(Evidence::app <= Evidence::app);
    EXPECT_FALSE(Evidence::app >= Evidence::launchd);
}

TEST(ManagementSignatureTest, MatchesKeepTheirKeysAndRawValues)
{
    const ManagementToolMatch match{u"teamviewer"_s,
                                    u"TeamViewer"_s,
                                    Category::remoteAccess,
                                    ManagementSignature::Confidence::unconfirmed,
                                    u"15.2"_s,
                                    u"mdm.example.com"_s,
                                    {Evidence::app, Evidence::mdmHost}};
    // The default style spells keys like the members, as in `serverHost`, whereas category and
    // evidence go by their raw texts, `remote_access` and `mdm_host`.
    const auto named = toJson(match);
    EXPECT_EQ(named["serverHost"], "mdm.example.com");
    EXPECT_EQ(named["category"], "remote_access");
    EXPECT_EQ(named["evidence"], nlohmann::json({"app", "mdm_host"}));
    EXPECT_EQ(managementToolMatchFromJson(named).value(), match);
    // The style changes the keys, not the raw values, and the JSON does not record which style was
    // used, so the reader must be given the writer's.
    const auto snake = toJson(match, JsonKeyStyle::snakeCase);
    EXPECT_EQ(snake["server_host"], "mdm.example.com");
    EXPECT_FALSE(snake.contains("serverHost"));
    EXPECT_EQ(managementToolMatchFromJson(snake, JsonKeyStyle::snakeCase).value(), match);
    auto badEvidence = named;
    // The enumerator's name is not its raw text `mdm_host`, and one unknown evidence value refuses
    // the whole match instead of being skipped.
    badEvidence["evidence"] = {"mdmHost"};
    EXPECT_FALSE(managementToolMatchFromJson(badEvidence).ok());
}

} // namespace
} // namespace olvane
