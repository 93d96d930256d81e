// ProxySettings: reading proxy variables and the desktop's proxy listing.
#include "os/ProxySettings.h"

#include <QHash>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

QString variable(const QProcessEnvironment& environment, const QString& lower)
{
    const QString value = environment.value(lower);
    if (!value.trimmed().isEmpty()) {
        return value.trimmed();
    }
    return environment.value(lower.toUpper()).trimmed();
}

bool isSocks(const QString& value)
{
    return value.startsWith(u"socks"_s, Qt::CaseInsensitive);
}

/// A gsettings value as printed: 'text' with \' escapes, or a bare word or number.
QString unquoted(QString value)
{
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(u'\'') && value.endsWith(u'\'')) {
        value = value.mid(1, value.size() - 2);
        value.replace(u"\\'"_s, u"'"_s);
    }
    return value;
}

} // namespace

ProxySwitches& ProxySwitches::operator|=(const ProxySwitches& other)
{
    http = http || other.http;
    https = https || other.https;
    socks = socks || other.socks;
    autoConfig = autoConfig || other.autoConfig;
    autoDiscovery = autoDiscovery || other.autoDiscovery;
    return *this;
}

ProxySwitches proxySwitchesFromEnvironment(const QProcessEnvironment& environment)
{
    const QString http = variable(environment, u"http_proxy"_s);
    const QString https = variable(environment, u"https_proxy"_s);
    const QString all = variable(environment, u"all_proxy"_s);
    ProxySwitches switches;
    switches.http = !http.isEmpty() && !isSocks(http);
    switches.https = !https.isEmpty() && !isSocks(https);
    switches.socks = isSocks(http) || isSocks(https) || !all.isEmpty();
    return switches;
}

ProxySwitches proxySwitchesFromGSettings(const QString& listing)
{
    // "org.gnome.system.proxy.http host 'proxy.example'" -> key "http host".
    QHash<QString, QString> values;
    for (const QString& line : listing.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.trimmed().split(u' ');
        if (parts.size() < 3 || !parts[0].startsWith(u"org.gnome.system.proxy"_s)) {
            continue;
        }
        QString schema = parts[0].mid(QStringView(u"org.gnome.system.proxy").size());
        if (schema.startsWith(u'.')) {
            schema = schema.mid(1) + u' ';
        }
        values.insert(schema + parts[1], unquoted(parts.mid(2).join(u' ')));
    }
    ProxySwitches switches;
    const QString mode = values.value(u"mode"_s);
    if (mode == u"manual"_s) {
        switches.http = !values.value(u"http host"_s).isEmpty();
        switches.https = !values.value(u"https host"_s).isEmpty();
        switches.socks = !values.value(u"socks host"_s).isEmpty();
    } else if (mode == u"auto"_s) {
        const bool hasFile = !values.value(u"autoconfig-url"_s).isEmpty();
        switches.autoConfig = hasFile;
        switches.autoDiscovery = !hasFile;
    }
    return switches;
}

} // namespace olvane
