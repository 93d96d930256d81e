// DemoCompany: the seeded company the development platform serves.
#include "tools/devplatform/DemoCompany.h"

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

PlatformEmployee employee(const QString& id, qint64 number, const QString& email,
                          const QString& name, const QString& role, const QDateTime& since)
{
    PlatformEmployee made;
    made.id = id;
    made.referenceNumber = number;
    made.companyId = u"co-harbourlane"_s;
    made.email = email;
    made.name = name;
    made.role = role;
    made.managerEmail = role == u"company-admin"_s
                            ? std::nullopt
                            : std::optional<QString>(DemoCompany::kAdminEmail);
    made.isActive = true;
    made.googleSynced = true;
    made.orgUnit = u"/Studio"_s;
    made.isWorkspaceAdmin = role == u"company-admin"_s;
    made.mfaEnforced = true;
    made.mfaEnrolled = email != u"tom@harbourlane.test"_s;
    made.googleLastLoginAt = since.addDays(300);
    made.createdAt = since;
    return made;
}

PlatformAsset asset(const QString& id, const QString& owner, const QString& type,
                    const QString& hostname, const QString& model, const QString& serial,
                    const QDateTime& now)
{
    PlatformAsset made;
    made.id = id;
    made.companyId = u"co-harbourlane"_s;
    made.employeeId = owner;
    made.serialNumber = serial;
    made.modelIdentifier = model;
    made.hostname = hostname;
    made.assetType = type;
    made.status = u"active"_s;
    made.lastSeen = now.addSecs(-3600);
    made.sourceCompanion = type == u"mac"_s;
    made.sourceLevel = false;
    made.ownership = u"company"_s;
    made.createdAt = now.addDays(-200);
    return made;
}

PlatformNotification notice(const QString& id, const QString& to, const QString& category,
                            const QString& subject, const QString& body, const QDateTime& at)
{
    PlatformNotification made;
    made.id = id;
    made.recipientEmail = to;
    made.category = category;
    made.subject = subject;
    made.body = body;
    made.createdAt = at;
    return made;
}

PlatformMyResult verdict(const QString& rule, const QString& title, const QString& status,
                         std::optional<QString> reason = std::nullopt)
{
    PlatformMyResult made;
    made.ruleId = rule;
    made.title = title;
    made.status = status;
    made.reason = std::move(reason);
    return made;
}

} // namespace

DemoCompany DemoCompany::seeded(const QDateTime& now)
{
    DemoCompany demo;
    demo.id = u"co-harbourlane"_s;
    demo.company = Company{u"Harbour Lane Studio"_s, u"professional"_s};
    const QDateTime founded = now.addDays(-400);
    demo.employees = {
        employee(u"emp-alex"_s, 1, kAdminEmail, u"Alex Morgan"_s, u"company-admin"_s, founded),
        employee(u"emp-priya"_s, 2, u"priya@harbourlane.test"_s, u"Priya Shah"_s, u"user"_s,
                 founded.addDays(20)),
        employee(u"emp-tom"_s, 3, u"tom@harbourlane.test"_s, u"Tom Baker"_s, u"user"_s,
                 founded.addDays(90)),
        employee(u"emp-lena"_s, 4, u"lena@harbourlane.test"_s, u"Lena Fischer"_s, u"user"_s,
                 founded.addDays(150)),
    };

    PlatformAsset alexMac = asset(u"as-1001"_s, u"emp-alex"_s, u"mac"_s, u"alex-mbp"_s,
                                  u"MacBookPro18,3"_s, u"C02DEMO1001"_s, now);
    alexMac.macosVersion = u"macOS 14.5"_s;
    alexMac.productFamily = u"MacBook Pro"_s;
    alexMac.firewallEnabled = true;
    alexMac.filevaultEnabled = true;
    alexMac.cpuCores = 10;
    alexMac.memoryTotalGb = 32;
    alexMac.memoryUsedGb = 14.5;
    alexMac.diskTotalGb = 1000;
    alexMac.diskUsedGb = 412;
    PlatformAsset priyaMac = asset(u"as-1002"_s, u"emp-priya"_s, u"mac"_s, u"priya-imac"_s,
                                   u"iMac21,1"_s, u"C02DEMO1002"_s, now);
    priyaMac.macosVersion = u"macOS 13.6"_s;
    priyaMac.productFamily = u"iMac"_s;
    priyaMac.firewallEnabled = false;
    priyaMac.filevaultEnabled = true;
    PlatformAsset tomPc = asset(u"as-1003"_s, u"emp-tom"_s, u"windows"_s, u"tom-thinkpad"_s,
                                u"ThinkPad X1 Carbon"_s, u"PF3DEMO1003"_s, now);
    PlatformAsset lenaPhone = asset(u"as-1004"_s, u"emp-lena"_s, u"iphone"_s, u"Lena's iPhone"_s,
                                    u"iPhone15,2"_s, u"F2LDEMO1004"_s, now);
    lenaPhone.passcodeSet = true;
    lenaPhone.biometricsEnrolled = true;
    demo.assets = {alexMac, priyaMac, tomPc, lenaPhone};

    PlatformRegisteredDevice tomMac;
    tomMac.id = u"rd-2001"_s;
    tomMac.companyId = demo.id;
    tomMac.employeeEmail = u"tom@harbourlane.test"_s;
    tomMac.hostname = u"toms-macbook-air"_s;
    tomMac.serial = u"C02DEMO2001"_s;
    tomMac.model = u"MacBookAir10,1"_s;
    tomMac.macosVersion = u"macOS 14.4"_s;
    tomMac.status = u"pending"_s;
    tomMac.requestedAt = now.addSecs(-2 * 3600);
    tomMac.platform = u"macos"_s;
    PlatformRegisteredDevice lenaPad = tomMac;
    lenaPad.id = u"rd-2002"_s;
    lenaPad.employeeEmail = u"lena@harbourlane.test"_s;
    lenaPad.hostname = u"Lena's iPad"_s;
    lenaPad.serial = u"DMPDEMO2002"_s;
    lenaPad.model = u"iPad13,18"_s;
    lenaPad.macosVersion = u"iPadOS 17.5"_s;
    lenaPad.requestedAt = now.addSecs(-26 * 3600);
    lenaPad.platform = u"ipados"_s;
    demo.registrations = {tomMac, lenaPad};

    PlatformNotification purchase =
        notice(u"nt-3001"_s, kAdminEmail, u"approval"_s, u"Priya asks for a Figma seat"_s,
               u"Priya Shah would like a Figma Professional seat (£12 a month) for the new "
               u"brand work."_s,
               now.addSecs(-40 * 60));
    purchase.requesterEmail = u"priya@harbourlane.test"_s;
    purchase.requesterName = u"Priya Shah"_s;
    purchase.requiresApproval = true;
    purchase.approvalAction = u"purchase"_s;
    purchase.approvalStatus = u"pending"_s;
    purchase.purchaseApprovalId = u"pa-4001"_s;
    PlatformNotification registration =
        notice(u"nt-3002"_s, kAdminEmail, u"device"_s, u"Tom's MacBook Air is waiting for you"_s,
               u"Tom Baker registered toms-macbook-air. Approve it so it can report."_s,
               now.addSecs(-2 * 3600));
    registration.requesterEmail = u"tom@harbourlane.test"_s;
    registration.requesterName = u"Tom Baker"_s;
    registration.requiresApproval = true;
    registration.approvalAction = u"approve_device"_s;
    registration.approvalStatus = u"pending"_s;
    registration.linkKind = u"registered_device"_s;
    registration.linkId = u"rd-2001"_s;
    PlatformNotification firewall = notice(
        u"nt-3003"_s, kAdminEmail, u"security"_s, u"Firewall off on priya-imac"_s,
        u"The firewall of Priya's iMac has been off since yesterday."_s, now.addSecs(-5 * 3600));
    PlatformNotification update =
        notice(u"nt-3004"_s, kAdminEmail, u"update"_s, u"macOS 14.6 is ready for your Mac"_s,
               u"Install it tonight: it fixes two security problems."_s, now.addDays(-1));
    update.readAt = now.addSecs(-20 * 3600);
    demo.notifications = {purchase, registration, firewall, update};

    // One of every other kind the inbox shows: a reply, a chat, a notice with a help page, a
    // request decided on the portal, and a decided purchase.
    PlatformNotification reply =
        notice(u"nt-3005"_s, kAdminEmail, u"message"_s, u"Sam replied to your printer ticket"_s,
               u"The new toner cartridge is on its way and should arrive on Thursday."_s,
               now.addSecs(-3 * 3600));
    reply.requesterName = u"Sam from Olvane Support"_s;
    PlatformNotification chat = notice(
        u"nt-3006"_s, kAdminEmail, u"chat"_s, u"Your chat about the Wi-Fi was closed"_s,
        u"Kestrel closed it after a day without replies. Start a new chat if it comes back."_s,
        now.addSecs(-7 * 3600));
    chat.readAt = now.addSecs(-6 * 3600);
    PlatformNotification release =
        notice(u"nt-3007"_s, kAdminEmail, u"system"_s, u"What's new in Olvane"_s,
               u"Approvals now reach you on every computer you sign in on. Read what changed."_s,
               now.addDays(-2));
    release.link = u"/help/whats-new"_s;
    PlatformNotification starter =
        notice(u"nt-3008"_s, kAdminEmail, u"approval"_s, u"Maya Lopez starts on Monday"_s,
               u"Priya asked for an account and a laptop for Maya, the new designer."_s,
               now.addSecs(-9 * 3600));
    starter.requesterEmail = u"priya@harbourlane.test"_s;
    starter.requesterName = u"Priya Shah"_s;
    starter.requiresApproval = true;
    starter.approvalAction = u"onboard_user"_s;
    starter.approvalStatus = u"pending"_s;
    starter.decidedOnItsRequest = true;
    PlatformNotification dropbox = notice(
        u"nt-3009"_s, kAdminEmail, u"approval"_s, u"Tom asks for Dropbox Business"_s,
        u"Tom Baker would like Dropbox Business for the shared project files."_s, now.addDays(-3));
    dropbox.requesterEmail = u"tom@harbourlane.test"_s;
    dropbox.requesterName = u"Tom Baker"_s;
    dropbox.requiresApproval = true;
    dropbox.approvalAction = u"purchase"_s;
    dropbox.approvalStatus = u"declined"_s;
    dropbox.purchaseApprovalId = u"pa-4002"_s;
    dropbox.decidedByEmail = kAdminEmail;
    dropbox.decidedByName = u"Alex Morgan"_s;
    dropbox.decidedAt = now.addDays(-2);
    dropbox.readAt = now.addDays(-2);
    for (const PlatformNotification& item : {reply, chat, release, starter, dropbox}) {
        demo.notifications.push_back(item);
    }
    for (const PlatformEmployee& person : demo.employees) {
        if (person.email == kAdminEmail) {
            continue;
        }
        demo.notifications.push_back(notice(
            u"nt-"_s + person.id, person.email, u"announcement"_s, u"Wi-Fi maintenance on Friday"_s,
            u"The office Wi-Fi is down from 18:00 to 19:00."_s, now.addSecs(-3 * 3600)));
    }

    demo.results[alexMac.id] = {
        verdict(u"disk_encryption"_s, u"Disk encryption"_s, u"pass"_s),
        verdict(u"firewall_enabled"_s, u"Firewall"_s, u"pass"_s),
        verdict(u"os_up_to_date"_s, u"Operating system up to date"_s, u"fail"_s,
                u"macOS 14.6 is available."_s),
    };
    demo.results[priyaMac.id] = {
        verdict(u"firewall_enabled"_s, u"Firewall"_s, u"fail"_s, u"The firewall is off."_s),
    };
    return demo;
}

} // namespace olvane::devplatform
