// One management survey of a large computer: a dpkg database of 3,000 packages and 400 unit
// files, with a few management tools and their server files among them. A survey runs once a
// day and on request; its whole scan, match and encoding should stay under 200 ms of CPU.
#include "agent/survey/SurveyAssembler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace olvane::agent {
namespace {

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(path.left(path.lastIndexOf(u'/')));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

/// A status stanza about the size of a real one (about 1 KiB with its description).
QByteArray stanza(const QByteArray& name, const QByteArray& version)
{
    QByteArray text = "Package: " + name +
                      "\nStatus: install ok installed\nPriority: optional\nSection: libs\n"
                      "Installed-Size: 2048\nMaintainer: Debian Maintainers <debian@example.org>\n"
                      "Architecture: amd64\nMulti-Arch: same\nVersion: " +
                      version +
                      "\nDepends: libc6 (>= 2.34), libstdc++6 (>= 12), zlib1g (>= 1:1.2.0)\n"
                      "Description: a library of the system\n";
    for (int line = 0; line < 8; ++line) {
        text += " This package provides part of the system that other packages rely on; it is\n";
    }
    return text + "\n";
}

QString makeTree(const QString& root)
{
    QByteArray status;
    for (int i = 0; i < 3000; ++i) {
        status += stanza("package" + QByteArray::number(i), "1." + QByteArray::number(i) + "-1");
    }
    for (const char* name : {"puppet-agent", "zabbix-agent", "xrdp", "fail2ban", "borgbackup"}) {
        status += stanza(name, "1.0-1");
    }
    write(root + QStringLiteral("/var/lib/dpkg/status"), status);
    for (int i = 0; i < 400; ++i) {
        const QString folder = i % 4 == 0 ? QStringLiteral("/etc/systemd/system/")
                                          : QStringLiteral("/usr/lib/systemd/system/");
        write(root + folder + QStringLiteral("unit%1.service").arg(i), "[Unit]\n");
    }
    write(root + QStringLiteral("/etc/puppet/puppet.conf"),
          "[agent]\nserver = puppet.example.com\n");
    write(root + QStringLiteral("/etc/zabbix/zabbix_agentd.conf"),
          "ServerActive=zabbix.example.com:10051\n");
    return root;
}

void BM_OneSurvey(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString root = makeTree(dir.path());
    SurveyAssembler::Inputs inputs;
    inputs.collectedAt = QDateTime::currentDateTimeUtc();
    inputs.osVersion = {12, 0, 0};
    inputs.adminMembers = {QStringLiteral("ann"), QStringLiteral("ops")};
    std::int64_t tools = 0;
    for (auto _ : state) {
        const FileSystemEvidence evidence = FileSystemEvidence::scan(root);
        const ManagementSurvey survey =
            SurveyAssembler::assemble(inputs, ManagementSignatureList::builtIn(), evidence);
        const Result<QByteArray> json = SurveyAssembler::jsonData(survey);
        tools = survey.tools.size();
        benchmark::DoNotOptimize(json);
        if (evidence.packages().size() != 3005 || evidence.units().size() != 400) {
            state.SkipWithError("the tree was not read whole");
        }
    }
    state.counters["tools"] = double(tools);
}
BENCHMARK(BM_OneSurvey)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace
} // namespace olvane::agent

BENCHMARK_MAIN();
