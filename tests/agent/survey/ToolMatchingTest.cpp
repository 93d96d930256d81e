// Tests of tool detection: signatures against evidence, the server-file readers, the host rule,
// and reads of hostile files where a server file should be.
#include "agent/survey/ToolMatching.h"

#include "tests/agent/survey/SurveyTree.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QMap>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

namespace olvane::agent {
namespace {

using namespace Qt::StringLiterals;
using Evidence = ManagementToolMatch::Evidence;
using Format = ManagementSignature::ServerSource::Format;

/// Evidence held in memory; counts the file reads so a test can see which were made.
class FakeEvidence final : public ManagementEvidence
{
public:
    // The tests fill the public members before matching, and these getters hand out references to
    // them, so no copy can fall behind.
    const QHash<QString, std::optional<QString>>& packages() const override { return installed; }
    const QSet<QString>& units() const override { return unitNames; }
    bool fileExists(const QString& path) const override { return files.contains(path); }
    // A file over maxBytes is refused whole rather than cut to fit, while one of exactly maxBytes
    // is returned. A missing path gives the same empty answer, so a caller can't tell the two
    // apart.
    std::optional<QByteArray> contents(const QString& path, qint64 maxBytes) const override
    {
        // Counted before the lookup, so a try at a missing or oversized file counts as a read too.
        ++reads;
        const auto found = files.constFind(path);
        if (found == files.constEnd() || found->size() > maxBytes) {
            return std::nullopt;
        }
        return *found;
    }

    // A key with an empty value is a package that is installed but whose version isn't known. That
    // differs from a key that isn't there.
    QHash<QString, std::optional<QString>> installed;
    QSet<QString> unitNames;
    // Being a key is enough for fileExists, so an item with empty content can stand for a folder
    // such as /opt/tool.
    QMap<QString, QByteArray> files;
    mutable int reads = 0;
};

// Returned by value, so a test can drop a part or change the packages of its own copy without
// touching what the next caller gets.
ManagementSignature agentSignature()
{
    ManagementSignature signature;
    signature.id = u"tool.agent"_s;
    signature.name = u"Tool Agent"_s;
    signature.category = ManagementSignature::Category::rmm;
    ManagementSignature::Linux part;
    part.packages = {u"tool-agent"_s, u"tool-agent2"_s};
    // The star at the end makes a prefix pattern: toolworker@.service and the bare toolworker@
    // fall under it, mytoolworker@.service doesn't. A name without a star must be equal, case
    // included.
    part.units = {u"tool-agent.service"_s, u"toolworker@*"_s};
    // The second path is also the server file below, so a case that supplies this file for its
    // host gets path evidence with it.
    part.paths = {u"/opt/tool"_s, u"/etc/tool/agent.conf"_s};
    // The key's capital matters, since key-value keys are compared with their case.
    part.server =
        ManagementSignature::ServerSource{u"/etc/tool/agent.conf"_s, Format::keyValue, u"Server"_s};
    signature.linux = part;
    return signature;
}

// Each row fills up to three kinds of evidence and states the whole match. One kind is enough to
// match; the version and the server's host are extras that may stay empty without undoing it.
TEST(ToolMatching, EachKindOfEvidenceOnThisComputerGivesItsMatch)
{
    struct Case
    {
        const char* name;
        QHash<QString, std::optional<QString>> packages;
        QSet<QString> units;
        QMap<QString, QByteArray> files;
        // Empty means that no match is expected at all, and the two fields after it are then not
        // looked at.
        std::optional<QList<Evidence>> evidence;
        std::optional<QString> version;
        std::optional<QString> serverHost;
    };
    const QString conf = u"/etc/tool/agent.conf"_s;
    // A unit is reported as Evidence::launchd, the same value whether it matched by name or by
    // pattern. When tool-agent has no version and tool-agent2 has 3.0, there is still one app
    // entry and the version is 3.0.
    const Case cases[] = {
        {"nothing installed", {}, {}, {}, std::nullopt, std::nullopt, std::nullopt},
        {"another package", {{u"tool-agent-doc"_s, u"1"_s}}, {}, {}, std::nullopt, {}, {}},
        {"the package",
         {{u"tool-agent"_s, u"2.1-1"_s}},
         {},
         {},
         QList{Evidence::app},
         u"2.1-1"_s,
         {}},
        {"the first package without a version lets the second give one",
         {{u"tool-agent"_s, std::nullopt}, {u"tool-agent2"_s, u"3.0"_s}},
         {},
         {},
         QList{Evidence::app},
         u"3.0"_s,
         {}},
        {"the exact unit", {}, {u"tool-agent.service"_s}, {}, QList{Evidence::launchd}, {}, {}},
        {"a unit in another case", {}, {u"Tool-Agent.service"_s}, {}, std::nullopt, {}, {}},
        {"a template unit under the pattern",
         {},
         {u"toolworker@.service"_s},
         {},
         QList{Evidence::launchd},
         {},
         {}},
        {"the pattern's own text", {}, {u"toolworker@"_s}, {}, QList{Evidence::launchd}, {}, {}},
        {"a unit that only ends like the pattern",
         {},
         {u"mytoolworker@.service"_s},
         {},
         std::nullopt,
         {},
         {}},
        {"a path", {}, {}, {{u"/opt/tool"_s, {}}}, QList{Evidence::path}, {}, {}},
        {"every kind, in the written order, with the tool's own server",
         {{u"tool-agent"_s, u"2.1-1"_s}},
         {u"tool-agent.service"_s},
         {{conf, "Server = \"Tool.Example.com:443\"\n"}},
         QList{Evidence::app, Evidence::launchd, Evidence::path},
         u"2.1-1"_s,
         u"tool.example.com"_s},
        {"a server file naming no host",
         {},
         {},
         {{conf, "Server=\n"}},
         QList{Evidence::path},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEvidence evidence;
        evidence.installed = c.packages;
        evidence.unitNames = c.units;
        evidence.files = c.files;
        const std::optional<ManagementToolMatch> match = matchSignature(agentSignature(), evidence);
        // An ASSERT, because the lines below dereference both optionals. After it, a match that
        // exists also has an expected evidence list.
        ASSERT_EQ(match.has_value(), c.evidence.has_value());
        if (!match) {
            // Nothing matched, so the tool's own file was never opened.
            EXPECT_EQ(evidence.reads, 0);
            continue;
        }
        EXPECT_EQ(match->id, u"tool.agent"_s);
        EXPECT_EQ(match->category, ManagementSignature::Category::rmm);
        // Lists compare in order, so this also holds the sequence app, launchd, path and would
        // fail on a kind reported twice.
        EXPECT_EQ(match->evidence, *c.evidence);
        EXPECT_EQ(match->version, c.version);
        // The file says Tool.Example.com:443 between quotes and the match carries
        // tool.example.com, so the value has passed through the host rule. "Server=" with nothing
        // after it keeps the path match but gives no host.
        EXPECT_EQ(match->serverHost, c.serverHost);
    }
}

// Three signatures go in and two matches come out. The one without a linux part is skipped without
// disturbing the order of the others.
TEST(ToolMatching, OnlyThisComputersPartMatchesAndTheListOrderIsKept)
{
    FakeEvidence evidence;
    evidence.installed = {{u"tool-agent"_s, u"1"_s}, {u"other"_s, u"2"_s}};
    ManagementSignature macOnly = agentSignature();
    macOnly.id = u"mac.only"_s;
    // Without this part the signature has nothing to compare on this computer, even though the
    // packages it was copied with are installed.
    macOnly.linux.reset();
    macOnly.mac = ManagementSignature::Mac{{u"com.example.tool"_s}, {u"/opt/tool"_s}, {}, {}, {}};
    ManagementSignature other = agentSignature();
    other.id = u"other"_s;
    // Units and paths stay those of the agent, but the evidence holds neither, so this signature
    // can match by its package alone.
    other.linux->packages = {u"other"_s};
    // The list puts "other" before the agent, and the matches must follow the list, not the order
    // in which the evidence names the packages.
    const QList<ManagementToolMatch> matches =
        matchTools({other, macOnly, agentSignature()}, evidence);
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_EQ(matches.size(), 2);
    EXPECT_EQ(matches[0].id, u"other"_s);
    EXPECT_EQ(matches[1].id, u"tool.agent"_s);
}

TEST(ToolMatching, HostsAreNormalisedOrRefused)
{
    const struct
    {
        QString text;
        // Empty means the text was refused. The limit is 253 characters: that many letters pass,
        // 254 don't. "mailto:someone" gives "mailto" because only "://" marks a scheme, so the
        // colon ends the host as it would before a port.
        std::optional<QString> host;
    } cases[] = {
        {u"  mdm.example.com \n"_s, u"mdm.example.com"_s},
        {u"https://user:pw@MDM.Example.com:8443/path?q=1"_s, u"mdm.example.com"_s},
        {u"Puppet.Example.COM:8140/puppet"_s, u"puppet.example.com"_s},
        {u"zabbix.example.net:10051"_s, u"zabbix.example.net"_s},
        {u"10.0.0.5"_s, u"10.0.0.5"_s},
        {u"https://[fe80::1]:443/"_s, std::nullopt},
        {u"host_name.example.com"_s, std::nullopt},
        {u"example.com."_s, std::nullopt},
        {u"a..example.com"_s, std::nullopt},
        {u"-lead.example.com"_s, std::nullopt},
        {u""_s, std::nullopt},
        {u"://"_s, std::nullopt},
        {u"mailto:someone"_s, u"mailto"_s},
        {QString(253, u'a'), QString(253, u'a')},
        {QString(254, u'a'), std::nullopt},
        {u"a,b.example.com"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(normalisedHost(c.text), c.host);
    }
}

// Builds a binary plist with one text two levels down, the shape that a key path such as
// Config/Server has to walk.
QByteArray binaryPlist(const char* key, const char* inner, const char* value)
{
    plist_t root = plist_new_dict();
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the node set in it, so freeing the root at the end frees
    // the inner dictionary and the text as well.
    plist_dict_set_item(dict, inner, plist_new_string(value));
    plist_dict_set_item(root, key, dict);
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    // The length is passed because a binary plist can hold zero bytes, at which a plain C string
    // would end. The constructor copies, so the library's buffer can be freed right after.
    QByteArray bytes(data, int(length));
    std::free(data);
    plist_free(root);
    return bytes;
}

// Plist and JSON sources take a path of keys joined by slashes, while a key-value source takes one
// key that must stand at the start of its line. In all three, a value that isn't text, or can't be
// reached, gives no host instead of an error.
TEST(ToolMatching, ServerFilesAreReadByTheirFormatAndKey)
{
    struct Case
    {
        const char* name;
        Format format;
        // Each step of the path has to enter a dictionary. "agent/url/x" fails because agent/url
        // is already a text, and "servers/0" fails because a list isn't entered by index.
        QString key;
        QByteArray content;
        std::optional<QString> host;
    };
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>agent</key><dict><key>url</key>
<string>https://Plist.Example.com/enrol</string><key>port</key><integer>443</integer></dict>
</dict></plist>)";
    // In the key-value rows a line starting with # is skipped, either = or : may separate, and one
    // pair of quotes or apostrophes is taken off, as is the carriage return of a Windows line end.
    // Bytes that aren't UTF-8 cost the file its host; they aren't replaced by other characters.
    const Case cases[] = {
        {"XML plist by a key path", Format::plist, u"agent/url"_s, xml, u"plist.example.com"_s},
        {"XML plist, a number under the key", Format::plist, u"agent/port"_s, xml, std::nullopt},
        {"XML plist, a missing member", Format::plist, u"agent/host"_s, xml, std::nullopt},
        {"XML plist, a text on the way", Format::plist, u"agent/url/x"_s, xml, std::nullopt},
        {"binary plist", Format::plist, u"Config/Server"_s,
         binaryPlist("Config", "Server", "bin.example.com"), u"bin.example.com"_s},
        {"not a plist", Format::plist, u"url"_s, "url = x.example.com", std::nullopt},
        // A text cut at its NUL would name another server; libplist's own copy of it aborts.
        {"XML plist, a NUL in the text", Format::plist, u"url"_s,
         QByteArray("<plist version=\"1.0\"><dict><key>url</key><string>a.example.com") + '\0' +
             ".evil</string></dict></plist>",
         std::nullopt},
        {"JSON by a key path", Format::json, u"server/address"_s,
         R"({"server":{"address":"json.example.com:443"}})", u"json.example.com"_s},
        {"JSON, the key in the wrong case", Format::json, u"Server/address"_s,
         R"({"server":{"address":"json.example.com"}})", std::nullopt},
        {"JSON, a number", Format::json, u"port"_s, R"({"port":443})", std::nullopt},
        {"JSON, a list on the way", Format::json, u"servers/0"_s, R"({"servers":["a.example"]})",
         std::nullopt},
        {"JSON, a bare text is not a document", Format::json, u""_s, R"("x.example.com")",
         std::nullopt},
        {"JSON, truncated", Format::json, u"baseurl"_s, R"({"baseurl":"https://x.example)",
         std::nullopt},
        {"key-value with quotes", Format::keyValue, u"server"_s,
         "# server = old.example.com\nserver = \"kv.example.com\"\n", u"kv.example.com"_s},
        {"key-value with a colon and apostrophes", Format::keyValue, u"master"_s,
         "master: 'salt.example.com'\r\n", u"salt.example.com"_s},
        {"key-value, the first line that gives a value wins", Format::keyValue, u"server"_s,
         "server=first.example.com\nserver=second.example.com\n", u"first.example.com"_s},
        {"key-value, the key in another case", Format::keyValue, u"server"_s,
         "Server=kv.example.com\n", std::nullopt},
        {"key-value, another separator before the key", Format::keyValue, u"server"_s,
         "x: server=kv.example.com\n", std::nullopt},
        {"key-value, an empty value", Format::keyValue, u"server"_s, "server=\n", std::nullopt},
        {"key-value, not UTF-8", Format::keyValue, u"server"_s, "server=\xff\xfe.example.com\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEvidence evidence;
        // Every row uses the same .conf path, plists and JSON included, so the reader must be
        // chosen by the source's format and not by the file's name.
        evidence.files[u"/etc/tool.conf"_s] = c.content;
        const ManagementSignature::ServerSource source{u"/etc/tool.conf"_s, c.format, c.key};
        EXPECT_EQ(serverHost(source, evidence), c.host);
    }
}

// Runs the real file system evidence on items that could block, lead elsewhere or fill the memory.
// Each must give an empty host quickly, and only a regular file within the size limit may be read.
TEST(ToolMatching, HostileFilesWhereAServerFileShouldBeAreRefusedAtOnce)
{
    olvane::test::TempDir root;
    ASSERT_TRUE(test::writeRealisticTree(root.path()));
    const QByteArray line = "server = exact.example.com\n";
    // The server line takes 27 bytes and the filler is the limit less 27, all of it one comment
    // line. The file therefore has exactly the largest size allowed and still names its host.
    const QByteArray exact = line + QByteArray(kMaxServerFileBytes - line.size(), '#');
    ASSERT_EQ(exact.size(), kMaxServerFileBytes);
    ASSERT_TRUE(test::put(root.path(), u"/etc/exact.conf"_s, exact));
    // One more # changes nothing but the size. The host would still be found on the first line, so
    // a refusal here can only come from the limit.
    ASSERT_TRUE(test::put(root.path(), u"/etc/over.conf"_s, exact + "#"));
    ASSERT_TRUE(QDir().mkpath(root.path() + u"/etc/folder.conf"_s));
    // Paths in the table are looked up under this root, so /etc/exact.conf means the file written
    // above and not one of the computer running the test.
    const FileSystemEvidence evidence = FileSystemEvidence::scan(root.path());

    const struct
    {
        const char* name;
        QString file;
        std::optional<QString> host;
    } cases[] = {
        {"a FIFO", u"/etc/fusioninventory/agent.cfg"_s, std::nullopt},
        {"a link to /etc/shadow", u"/etc/ocsinventory/ocsinventory-agent.cfg"_s, std::nullopt},
        {"a sparse file of a gigabyte", u"/etc/bacula/bacula-fd.conf"_s, std::nullopt},
        {"a folder", u"/etc/folder.conf"_s, std::nullopt},
        {"missing", u"/etc/none.conf"_s, std::nullopt},
        {"exactly the largest size", u"/etc/exact.conf"_s, u"exact.example.com"_s},
        {"one byte more", u"/etc/over.conf"_s, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer timer;
        // Started anew for each row, so one slow file can't use up the time of the rows after it.
        timer.start();
        const ManagementSignature::ServerSource source{c.file, Format::keyValue, u"server"_s};
        EXPECT_EQ(serverHost(source, evidence), c.host);
        // Refused from what the descriptor says, without waiting for a writer or reading a
        // gigabyte of zeros.
        EXPECT_LT(timer.elapsed(), 500);
    }
    // The link is still there as an item, so a path signature sees it.
    EXPECT_TRUE(evidence.fileExists(u"/etc/ocsinventory/ocsinventory-agent.cfg"_s));
    // The FIFO counts as present although its contents were refused: whether an item is there and
    // whether it may be read are separate answers.
    EXPECT_TRUE(evidence.fileExists(u"/etc/fusioninventory/agent.cfg"_s));
    EXPECT_FALSE(evidence.fileExists(u"/etc/none.conf"_s));
}

} // namespace
} // namespace olvane::agent
