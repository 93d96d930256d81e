// This computer's serial number, model identifier and system version as the platform receives them.
#include "app/monitoring/DeviceIdentity.h"

#include <QStringList>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace olvane {

namespace {

// Supplies the serial number, model and system version as text, replacing a value that cannot be
// read with a fallback. The readers take their values from the hardware identity below a root
// folder; the version text can also be built from an identity the caller already holds.
const QString kUnknown = u"Unknown"_s;

/// "6.1.0-18-amd64" -> "6.1.0"; missing numbers count as 0.
QString kernelVersionNumbers(const QString& release)
{
    QStringList numbers;
    for (const QString& part : release.section(u'-', 0, 0).split(u'.')) {
        if (numbers.size() == 3) {
            break;
        }
        bool ok = false;
        const int value = part.toInt(&ok);
        // A part that is not a whole number becomes 0, so "6.12.7+x-amd64" gives "6.12.0".
        numbers.append(QString::number(ok ? value : 0));
    }
    while (numbers.size() < 3) {
        numbers.append(u"0"_s);
    }
    return numbers.join(u'.');
}

} // namespace

QString readSerialNumber(const QString& root)
{
    return readHardwareIdentity(root).serialNumber.value_or(kUnknown);
}

QString readModelIdentifier(const QString& root)
{
    return readHardwareIdentity(root).productName.value_or(kUnknown);
}

QString readOSVersion(const QString& root)
{
    return osVersionText(readHardwareIdentity(root), QSysInfo::kernelVersion());
}

QString osVersionText(const HardwareIdentity& identity, const QString& kernelRelease)
{
    // Both values are needed; a name without a version falls through to the kernel's numbers.
    if (identity.osName && identity.osVersion) {
        return *identity.osName + u' ' + *identity.osVersion;
    }
    return u"Linux "_s + kernelVersionNumbers(kernelRelease);
}

} // namespace olvane
