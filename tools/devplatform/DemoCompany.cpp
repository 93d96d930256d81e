// DemoCompany: the seeded company the development platform serves.
#include "tools/devplatform/DemoCompany.h"

using namespace Qt::StringLiterals;

namespace olvane::devplatform {

namespace {

// Builds the company the development platform serves: people, devices, registrations waiting for
// approval, inbox notices and check results. seeded() writes out four people and their records by
// hand, then addStaff() appends many more from tables. The small builders, such as this one, fill
// in the usual values, and callers overwrite what differs. Times are counted from the `now` passed
// in, not from fixed dates. Records point at one another by id text, such as "emp-tom" or
// "rd-2001", so an id changed in one place must be changed wherever it is repeated.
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
    // Only the admin has no manager; everyone else gets the admin's address. The choice follows
    // the role passed in, so a role changed afterwards does not affect it.
    made.managerEmail = role == u"company-admin"_s
                            ? std::nullopt
                            : std::optional<QString>(DemoCompany::kAdminEmail);
    made.isActive = true;
    made.googleSynced = true;
    made.orgUnit = u"/Studio"_s;
    made.isWorkspaceAdmin = role == u"company-admin"_s;
    made.mfaEnforced = true;
    // Among the four people seeded by hand, one is left without enrolment although it is enforced
    // for all four. addStaff() overwrites both values from its table.
    made.mfaEnrolled = email != u"tom@harbourlane.test"_s;
    made.googleLastLoginAt = since.addDays(300);
    made.createdAt = since;
    return made;
}

// Makes an active, company-owned device last seen six minutes ago. Firewall, disk encryption and
// metrics are left unset, so a device shows only the facts its caller adds.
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
    made.lastSeen = now.addSecs(-360);
    // True for Macs alone at first; addStaff() sets it for its other types as well.
    made.sourceCompanion = type == u"mac"_s;
    made.sourceLevel = false;
    made.ownership = u"company"_s;
    made.createdAt = now.addDays(-200);
    return made;
}

// Sets no read time and nothing about approval or links; a caller that needs those adds them to
// the returned notice.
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

// The reason may be left out, as for a check that passed; the failing ones below each give one.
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

/// The rest of the company: people in several org units, and their devices and registrations in
/// every kind and state the admin screens show.
void addStaff(DemoCompany& demo, const QDateTime& now)
{
    struct Person
    {
        // Becomes both the id and the address: "maya" gives "emp-maya" and the mailbox "maya". The
        // device table names owners by the same key, so a key renamed here has to be renamed
        // there.
        const char* key;
        const char* name;
        const char* unit; // empty: no org unit
        int mfa;          // 1 on, 0 off, -1 not known
        bool active;
        // When false, the admin flag, the enforcement and the last sign-in below are all left
        // unknown.
        bool synced;
    };
    static const Person people[] = {
        {"maya", "Maya Okafor", "/Studio/Design", 1, true, true},
        {"jonas", "Jonas Berg", "/Studio/Design", 1, true, true},
        {"ines", "Inès Moreau", "/Studio/Design", 0, true, true},
        {"sam", "Sam O'Neill", "/Studio/Production", 1, true, true},
        {"keiko", "Keiko Tanaka", "/Studio/Production", 1, true, true},
        {"ravi", "Ravi Menon", "/Studio/Production", -1, true, false},
        {"ola", "Ola Nordmann", "/Studio/Production", 1, false, true},
        {"dev", "Devon Price", "/Engineering/Platform", 1, true, true},
        {"lucia", "Lucía Fernández", "/Engineering/Platform", 1, true, true},
        {"chen", "Chen Wei", "/Engineering/Platform", 1, true, true},
        {"noah", "Noah Fischer", "/Engineering/Platform", 0, true, true},
        {"amara", "Amara Nwosu", "/Engineering/Apps", 1, true, true},
        {"felix", "Felix Wagner", "/Engineering/Apps", 1, true, true},
        {"sofia", "Sofia Rossi", "/Engineering/Apps", 1, true, true},
        {"omar", "Omar Haddad", "/Engineering/Apps", -1, true, false},
        {"hana", "Hana Novák", "/Engineering/QA", 1, true, true},
        {"liam", "Liam Walsh", "/Engineering/QA", 1, true, true},
        {"grace", "Grace Kim", "/Operations/Finance", 1, true, true},
        {"peter", "Peter Lindqvist", "/Operations/Finance", 0, true, true},
        {"aisha", "Aisha Rahman", "/Operations/People", 1, true, true},
        {"marco", "Marco Bianchi", "/Operations/People", 1, false, true},
        {"zoe", "Zoë Hart", "/Operations/Office", 1, true, true},
        {"ben", "Ben Carter", "/Sales", 1, true, true},
        {"elena", "Elena Petrova", "/Sales", 1, true, true},
        {"tariq", "Tariq Aziz", "/Sales", 0, true, true},
        {"julia", "Julia Nowak", "/Sales/Partners", 1, true, true},
        {"henrik", "Henrik Sørensen", "/Sales/Partners", 1, true, true},
        {"nina", "Nina Kowalski", "/Marketing", 1, true, true},
        {"oscar", "Oscar Díaz", "/Marketing", 1, true, true},
        {"yuki", "Yuki Sato", "/Marketing", -1, true, true},
        {"ana", "Ana Lima", "/Leadership", 1, true, true},
        {"david", "David Cohen", "/Leadership", 1, true, true},
        {"fatima", "Fatima Zahra", "", 1, true, false},
        {"kai", "Kai", "", -1, true, false},
        {"contractor", "Morgan Lee", "/Contractors", 0, true, false},
        {"intern", "Robin Schulz", "/Contractors", 1, true, true},
    };
    // Numbering goes on from the people already there. With the four from seeded(), the first row
    // gets 5 and the last of the 36 gets 40.
    qint64 number = qint64(demo.employees.size());
    for (const Person& p : people) {
        const QString key = QString::fromUtf8(p.key);
        ++number;
        // The joining date moves back a week per number: number 5 joined 30 + 35 = 65 days ago,
        // number 40 joined 310 days ago. fromUtf8() is needed because several names have letters
        // outside ASCII.
        PlatformEmployee made =
            employee(u"emp-"_s + key, number, key + u"@"_s + DemoCompany::kDomain,
                     QString::fromUtf8(p.name), u"user"_s, now.addDays(-30 - number * 7));
        // Tests the first character, so "" means no unit. The unit is cleared explicitly because
        // employee() has already put "/Studio" there.
        made.orgUnit = *p.unit ? std::optional<QString>(QString::fromUtf8(p.unit)) : std::nullopt;
        // Keeps three answers apart: 1 is true, 0 is false and -1 is no value, so "not known" is
        // not shown as "off".
        made.mfaEnrolled = p.mfa < 0 ? std::nullopt : std::optional<bool>(p.mfa == 1);
        made.isActive = p.active;
        made.googleSynced = p.synced;
        made.isWorkspaceAdmin = p.synced ? std::optional<bool>(false) : std::nullopt;
        // For a synced person, only a plain 0 means not enforced; an unknown enrolment (-1) still
        // counts as enforced.
        made.mfaEnforced = p.synced ? std::optional<bool>(p.mfa != 0) : std::nullopt;
        // Spreads the sign-ins by an hour and a half per number: number 5 was last in 7.5 hours
        // ago, number 40 was 60 hours ago. People who are inactive or not synced have none.
        made.googleLastLoginAt = p.synced && p.active
                                     ? std::optional<QDateTime>(now.addSecs(-number * 5400))
                                     : std::nullopt;
        // One person with the support role. It is set after employee() has run, so the admin stays
        // this person's manager.
        if (key == u"contractor"_s) {
            made.role = u"it-support"_s;
        }
        demo.employees.push_back(made);
    }

    // Device states, by letter: r reporting, w stale this week, x stale for weeks, n never
    // reported, a no app, f firewall off, v disk encryption off, t retired, p no passcode.
    struct Device
    {
        const char* owner; // empty: unassigned
        const char* type;
        const char* model;
        // A letter without a case in the switch below, such as 'r', leaves the device as it was
        // built.
        char state;
    };
    // Owners may also be people from seeded(), such as "tom" or "alex", who are not in the table
    // above. Nothing checks these keys, so a misspelt one would point at an employee who does not
    // exist.
    static const Device devices[] = {
        {"maya", "mac", "Mac15,3", 'r'},
        {"maya", "iphone", "iPhone16,1", 'r'},
        {"jonas", "mac", "Mac14,2", 'r'},
        {"ines", "mac", "MacBookPro18,1", 'f'},
        {"sam", "mac", "Mac14,13", 'r'},
        {"sam", "ipad", "iPad14,3", 'r'},
        {"keiko", "mac", "Mac15,6", 'w'},
        {"ravi", "windows", "Precision 5570", 'a'},
        {"ola", "mac", "MacBookAir10,1", 't'},
        {"dev", "mac", "Mac15,8", 'r'},
        {"dev", "other", "ThinkStation P3", 'a'},
        {"lucia", "mac", "Mac15,7", 'r'},
        {"lucia", "iphone", "iPhone15,3", 'p'},
        {"chen", "mac", "Mac14,6", 'v'},
        {"noah", "mac", "Mac14,10", 'x'},
        {"amara", "mac", "Mac15,3", 'r'},
        {"amara", "ipad", "iPad13,18", 'r'},
        {"felix", "windows", "Surface Laptop 5", 'r'},
        {"sofia", "mac", "Mac14,2", 'n'},
        {"omar", "windows", "XPS 13 9315", 'w'},
        {"hana", "mac", "Mac14,9", 'r'},
        {"hana", "iphone", "iPhone14,5", 'r'},
        {"liam", "windows", "ThinkPad T14 Gen 4", 'f'},
        {"grace", "mac", "Mac14,2", 'r'},
        {"peter", "windows", "EliteBook 840 G10", 'r'},
        {"aisha", "mac", "MacBookAir10,1", 'r'},
        {"marco", "mac", "Mac13,1", 't'},
        {"zoe", "mac", "iMac21,2", 'r'},
        {"zoe", "other", "Brother MFC-L3770", 'a'},
        {"ben", "mac", "Mac15,3", 'r'},
        {"ben", "iphone", "iPhone16,2", 'r'},
        {"elena", "mac", "Mac14,2", 'x'},
        {"tariq", "windows", "Latitude 7440", 'n'},
        {"julia", "mac", "Mac15,6", 'r'},
        {"henrik", "ipad", "iPad14,5", 'p'},
        {"nina", "mac", "Mac14,15", 'r'},
        {"oscar", "mac", "Mac14,2", 'v'},
        {"ana", "mac", "Mac15,9", 'r'},
        {"ana", "iphone", "iPhone16,2", 'r'},
        {"david", "mac", "Mac15,8", 'w'},
        {"fatima", "windows", "ThinkPad X13", 'r'},
        {"intern", "mac", "MacBookAir10,1", 'r'},
        {"", "mac", "Mac14,2", 'n'},
        {"", "mac", "MacBookPro16,1", 't'},
        {"", "windows", "OptiPlex 7010", 'a'},
        {"", "ipad", "iPad12,1", 'x'},
        {"", "other", "Raspberry Pi 5", 'a'},
        {"tom", "iphone", "iPhone13,2", 'r'},
        {"priya", "ipad", "iPad13,4", 'w'},
        {"alex", "iphone", "iPhone16,1", 'r'},
        {"lena", "mac", "Mac14,2", 'r'},
        {"jonas", "ipad", "iPad14,1", 'r'},
        {"keiko", "iphone", "iPhone15,4", 'r'},
        {"chen", "windows", "ROG Zephyrus G14", 'a'},
        {"elena", "iphone", "iPhone14,7", 'x'},
        {"nina", "iphone", "iPhone15,2", 'r'},
    };
    // Raised before each use, so the first device is 5001. Remainders of this number pick most of
    // the varying values below, so a row inserted in the middle changes the ids, tags, enrolment
    // and metrics of every row after it. New rows are least disruptive at the end.
    int serial = 5000;
    for (const Device& d : devices) {
        const QString type = QString::fromUtf8(d.type);
        const QString owner = *d.owner ? u"emp-"_s + QString::fromUtf8(d.owner) : QString();
        const QString model = QString::fromUtf8(d.model);
        // Owner and type make the name, as in "maya-mac". Two devices of one type for the same
        // owner would share it.
        const QString host = *d.owner ? QString::fromUtf8(d.owner) + u"-"_s + type : QString();
        ++serial;
        PlatformAsset made = asset(u"as-"_s + QString::number(serial), owner, type, host, model,
                                   u"HLS"_s + QString::number(serial), now);
        // The builder stored empty texts here; resetting them makes the owner and host absent,
        // which is not the same as an owner whose id is empty.
        if (owner.isEmpty()) {
            made.employeeId.reset();
            made.hostname.reset();
        }
        const bool mobile = type == u"iphone"_s || type == u"ipad"_s;
        // Overrides the Macs-only value from asset(); state 'a' takes it back further down.
        made.sourceCompanion = true;
        // True for every Windows PC, and for other types when the number divides by 3, as 5001
        // does.
        made.sourceLevel = type == u"windows"_s || serial % 3 == 0;
        // Only Macs, iPhones and iPads get an answer; other types stay unknown. Among those, a
        // number divisible by 4, such as 5004, is not enrolled.
        made.mdmEnrolled =
            mobile || type == u"mac"_s ? std::optional<bool>(serial % 4 != 0) : std::nullopt;
        // Between 60 and 600 seconds ago: 5001 leaves 3 when divided by 7, so that device was seen
        // 60 + 270 = 330 seconds ago.
        made.lastSeen = now.addSecs(-(60 + (serial % 7) * 90));
        // Phones and tablets get a passcode and biometrics and computers get a firewall, disk
        // encryption and metrics, so neither kind shows facts of the other.
        if (mobile) {
            made.passcodeSet = true;
            made.biometricsEnrolled = serial % 5 != 0;
            made.macosVersion = type == u"iphone"_s ? u"iOS 18.2"_s : u"iPadOS 18.2"_s;
            // Every sixth number is personal if it falls on a phone or tablet, as 5022 does;
            // computers stay with the company.
            made.ownership = serial % 6 == 0 ? u"personal"_s : u"company"_s;
        } else {
            made.firewallEnabled = true;
            made.filevaultEnabled = true;
            // Type "other" gets no system at all. The explicit empty optional gives all arms of
            // the expression a common type.
            made.macosVersion = type == u"mac"_s       ? u"macOS 15.2"_s
                                : type == u"windows"_s ? u"Windows 11 23H2"_s
                                                       : std::optional<QString>();
            // Runs from 8 to 68 percent in steps of 7.5; 5001 leaves 6 when divided by 9, which
            // gives 53.
            made.cpuPercent = 8 + (serial % 9) * 7.5;
            made.cpuCores = type == u"mac"_s ? 10 : 8;
            made.memoryTotalGb = serial % 2 == 0 ? 16 : 32;
            // The total must be set first, since it is read through the optional here. Use lies
            // between 30 and 70 percent: 5001 has 32 GB and a remainder of 1, so 12.8 GB.
            made.memoryUsedGb = *made.memoryTotalGb * (0.3 + (serial % 5) * 0.1);
            made.diskTotalGb = serial % 3 == 0 ? 1000 : 512;
            // Between 20 and 80 percent of the disk: 5001 has 1000 GB and a remainder of 3, so 560
            // GB.
            made.diskUsedGb = *made.diskTotalGb * (0.2 + (serial % 6) * 0.12);
        }
        // One device in four carries a tag, beginning with 5001 and 5005, so both tagged and
        // untagged ones appear.
        if (serial % 4 == 1) {
            made.assetTag = u"HL-"_s + QString::number(serial);
        }
        // Has to come after the values above, because each state overwrites some of them. Moved
        // earlier, a firewall turned off here would be turned on again.
        switch (d.state) {
        case 'w':
            made.lastSeen = now.addDays(-2);
            break;
        case 'x':
            made.lastSeen = now.addDays(-19);
            break;
        case 'n':
            made.lastSeen.reset();
            made.cpuPercent.reset();
            made.memoryTotalGb.reset();
            made.diskTotalGb.reset();
            break;
        case 'a':
            // Only the companion flag and the last-seen time go. A Windows PC in this state keeps
            // sourceLevel, so it still has a source.
            made.sourceCompanion = false;
            made.lastSeen.reset();
            break;
        case 'f':
            made.firewallEnabled = false;
            break;
        case 'v':
            made.filevaultEnabled = false;
            break;
        case 't':
            // The employee id is kept: a retired device may still belong to someone, as "marco"
            // has one, or to nobody.
            made.status = u"retired"_s;
            made.lastSeen = now.addDays(-120);
            break;
        case 'p':
            made.passcodeSet = false;
            break;
        default:
            break;
        }
        demo.assets.push_back(made);
    }

    // Registrations waiting: a PC, a phone, a computer of a system the platform does not name,
    // one without any platform, and one whose computer could not read its serial.
    struct Waiting
    {
        const char* id;
        const char* email;
        const char* platform; // empty: none
        const char* hostname; // empty: none
        const char* model;    // empty: none
        const char* serial;   // empty: none
        int hoursAgo;
    };
    // Ids start at rd-2003 because seeded() has used rd-2001 and rd-2002. The address "newhire"
    // matches nobody in the company, which gives a registration without an employee record.
    static const Waiting waiting[] = {
        {"rd-2003", "felix", "windows", "felix-gaming", "ROG Strix G16", "PF4DEMO2003", 5},
        {"rd-2004", "nina", "ios", "", "iPhone16,2", "F4KDEMO2004", 30},
        {"rd-2005", "dev", "linux", "dev-workstation", "", "", 50},
        {"rd-2006", "newhire", "", "", "", "", 3},
        {"rd-2007", "sofia", "macos", "sofia-mbp", "Mac15,7", "Unknown", 1},
    };
    for (const Waiting& w : waiting) {
        PlatformRegisteredDevice made;
        made.id = QString::fromUtf8(w.id);
        made.companyId = demo.id;
        made.employeeEmail = QString::fromUtf8(w.email) + u"@"_s + DemoCompany::kDomain;
        // Turns the table's "" into an absent value, so a missing hostname or serial is not stored
        // as empty text.
        auto optionalText = [](const char* text) {
            return *text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
        };
        made.platform = optionalText(w.platform);
        made.hostname = optionalText(w.hostname);
        made.model = optionalText(w.model);
        made.serial = optionalText(w.serial);
        made.status = u"pending"_s;
        made.requestedAt = now.addSecs(-w.hoursAgo * 3600);
        demo.registrations.push_back(made);
    }
    // A computer that could not read its serial is already an asset: the registration above
    // must stay listed beside it.
    PlatformAsset unreadable = asset(u"as-5999"_s, u"emp-peter"_s, u"mac"_s, u"finance-mini"_s,
                                     u"Mac14,3"_s, u"Unknown"_s, now);
    // The id as-5999 lies well past the counted ones, which end at as-5056 with the present table,
    // so the two cannot meet unless the table grows by hundreds of rows.
    unreadable.firewallEnabled = true;
    unreadable.filevaultEnabled = true;
    demo.assets.push_back(unreadable);
}

} // namespace

// Fills a fresh company list by list: people, devices, registrations, notices, then results. Each
// call builds its own copy, so changing one company does not touch another.
DemoCompany DemoCompany::seeded(const QDateTime& now)
{
    DemoCompany demo;
    demo.id = u"co-harbourlane"_s;
    demo.company = Company{u"Harbour Lane Studio"_s, u"professional"_s};
    // Joining dates of the four people are counted forward from this day, 400 days back; the
    // second joined 20 days after it, so 380 days ago.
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
    // Kept behind 14.6 on purpose: the update notice nt-3004 and the failed system check further
    // down both name that version, so the three have to change together.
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
    // The security notice nt-3003 and this Mac's failed firewall check both rest on this value.
    priyaMac.firewallEnabled = false;
    priyaMac.filevaultEnabled = true;
    // Nothing is added to what asset() gives, so this PC has no known system, firewall or metrics.
    PlatformAsset tomPc = asset(u"as-1003"_s, u"emp-tom"_s, u"windows"_s, u"tom-thinkpad"_s,
                                u"ThinkPad X1 Carbon"_s, u"PF3DEMO1003"_s, now);
    PlatformAsset lenaPhone = asset(u"as-1004"_s, u"emp-lena"_s, u"iphone"_s, u"Lena's iPhone"_s,
                                    u"iPhone15,2"_s, u"F2LDEMO1004"_s, now);
    lenaPhone.passcodeSet = true;
    lenaPhone.biometricsEnrolled = true;
    // The list holds copies; a change to one of these variables after this line would not reach
    // the company. The variables are used later only for their ids.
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
    // Starts as a copy, so it shares the company and the pending status; every other field set
    // above is replaced. A field newly added to the first registration would carry over unless it
    // is replaced here too.
    PlatformRegisteredDevice lenaPad = tomMac;
    lenaPad.id = u"rd-2002"_s;
    lenaPad.employeeEmail = u"lena@harbourlane.test"_s;
    lenaPad.hostname = u"Lena's iPad"_s;
    lenaPad.serial = u"DMPDEMO2002"_s;
    lenaPad.model = u"iPad13,18"_s;
    lenaPad.macosVersion = u"iPadOS 17.5"_s;
    lenaPad.requestedAt = now.addSecs(-26 * 3600);
    lenaPad.platform = u"ipados"_s;
    // Replaces the whole list; addStaff() appends its own registrations to it later.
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
    // The purchase has an id of its own beside the notice's; the declined purchase below uses the
    // next one.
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
    // Must equal the id of the Mac registered above, since this text is all that ties the notice
    // to it. The notice's body repeats that Mac's hostname as well.
    registration.linkId = u"rd-2001"_s;
    PlatformNotification firewall = notice(
        u"nt-3003"_s, kAdminEmail, u"security"_s, u"Firewall off on priya-imac"_s,
        u"The firewall of Priya's iMac has been off since yesterday."_s, now.addSecs(-5 * 3600));
    PlatformNotification update =
        notice(u"nt-3004"_s, kAdminEmail, u"update"_s, u"macOS 14.6 is ready for your Mac"_s,
               u"Install it tonight: it fixes two security problems."_s, now.addDays(-1));
    // Arrived 24 hours ago and was read 20 hours ago. A read time has to lie after the creation
    // time, so the two move together.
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
    // Sets this pending request apart from the purchase and the device approval above, which do
    // not set the flag. It carries no purchase id or link either.
    starter.decidedOnItsRequest = true;
    PlatformNotification dropbox = notice(
        u"nt-3009"_s, kAdminEmail, u"approval"_s, u"Tom asks for Dropbox Business"_s,
        u"Tom Baker would like Dropbox Business for the shared project files."_s, now.addDays(-3));
    dropbox.requesterEmail = u"tom@harbourlane.test"_s;
    dropbox.requesterName = u"Tom Baker"_s;
    dropbox.requiresApproval = true;
    dropbox.approvalAction = u"purchase"_s;
    // A request that is no longer pending also says who decided and when: asked three days ago,
    // declined and read two days ago.
    dropbox.approvalStatus = u"declined"_s;
    dropbox.purchaseApprovalId = u"pa-4002"_s;
    dropbox.decidedByEmail = kAdminEmail;
    dropbox.decidedByName = u"Alex Morgan"_s;
    dropbox.decidedAt = now.addDays(-2);
    dropbox.readAt = now.addDays(-2);
    // Appended as they are listed, so the notices do not stand in order of time: one from two days
    // ago comes before one from nine hours ago. Whoever needs the newest first has to sort by
    // createdAt.
    for (const PlatformNotification& item : {reply, chat, release, starter, dropbox}) {
        demo.notifications.push_back(item);
    }
    // Reaches only the people seeded by hand, because the staff are added after this loop. Ids
    // such as "nt-emp-tom" come from the person's id and so cannot meet the numbered ones.
    for (const PlatformEmployee& person : demo.employees) {
        // The admin already has an inbox written out above and does not get this announcement.
        if (person.email == kAdminEmail) {
            continue;
        }
        demo.notifications.push_back(notice(
            u"nt-"_s + person.id, person.email, u"announcement"_s, u"Wi-Fi maintenance on Friday"_s,
            u"The office Wi-Fi is down from 18:00 to 19:00."_s, now.addSecs(-3 * 3600)));
    }

    // Results are filed under the device's id. Only two Macs have any, so a reader must expect a
    // device without an entry.
    demo.results[alexMac.id] = {
        verdict(u"disk_encryption"_s, u"Disk encryption"_s, u"pass"_s),
        verdict(u"firewall_enabled"_s, u"Firewall"_s, u"pass"_s),
        verdict(u"os_up_to_date"_s, u"Operating system up to date"_s, u"fail"_s,
                u"macOS 14.6 is available."_s),
    };
    demo.results[priyaMac.id] = {
        verdict(u"firewall_enabled"_s, u"Firewall"_s, u"fail"_s, u"The firewall is off."_s),
    };
    // Comes last because the lists above are assigned whole: rows appended earlier would be lost.
    // It also needs the company id, which it copies into its registrations, and the number of
    // people so far, from which it goes on counting.
    addStaff(demo, now);
    return demo;
}

} // namespace olvane::devplatform
