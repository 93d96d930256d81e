// DevPlatform: the platform API of the development platform, on 127.0.0.1, over the demo company.
#include "tools/devplatform/DevPlatform.h"

#include "base/dates/Dates.h"
#include "tools/devplatform/CannedReplies.h"
#include "tools/devplatform/CheckInKeeper.h"
#include "tools/devplatform/DemoFixEffects.h"
#include "tools/devplatform/DevPlatformFixes.h"
#include "tools/devplatform/DevPlatformHelp.h"
#include "tools/devplatform/DevPlatformSurveys.h"
#include "tools/devplatform/RecordJson.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QUrl>
#include <QUuid>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using Json = nlohmann::json;

namespace olvane::devplatform {

namespace {

// Given to the server in the constructor as the limit on a request body: 64 * 1024 * 1024 is
// 67,108,864 bytes. It holds for log bundle uploads as for any other request.
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
/// The compliance uploads kept in the state file, newest last.
constexpr std::size_t kKeptComplianceBatches = 200;

// Shown as the engineer of a live chat record, in its "joined the chat" line and as the author of
// the engineer's messages.
const QString kEngineer = u"Sam (demo support)"_s;

// Reads the bytes as UTF-8. Bytes that are not valid UTF-8 become replacement characters, so going
// back through `utf8` does not restore them.
QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

std::string utf8(const QString& value)
{
    return value.toStdString();
}

// Keeps the first 12 of a random UUID's 32 hex digits, so `emp-` gives an id of 16 characters. The
// fixed version digit is the 13th, so all 12 are random (48 bits), and uniqueness rests on that
// alone.
QString newId(const QString& prefix)
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// Times are made in UTC throughout, so stored ones such as `approveAt` can be compared with a
// fresh one directly.
QDateTime now()
{
    return QDateTime::currentDateTimeUtc();
}

/// A request's title says it waits only while it does.
void retitleDecided(PlatformNotification& item)
{
    static const QString waiting = u" is waiting for you"_s;
    // An item without this ending is left as it is, so a second call changes nothing. The ending
    // must stay the same as the one `askAdministrators` writes.
    if (!item.subject.endsWith(waiting) || !item.approvalStatus) {
        return;
    }
    // "studio-mac is waiting for you" leaves "studio-mac", which then becomes "studio-mac is
    // approved" or "studio-mac was declined". A status that is neither leaves the subject alone.
    const QString what = item.subject.chopped(waiting.size());
    if (*item.approvalStatus == u"approved"_s) {
        item.subject = what + u" is approved"_s;
    } else if (*item.approvalStatus == u"declined"_s) {
        item.subject = what + u" was declined"_s;
    }
}

void sendJson(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Errors go out as an object with one `detail` member. As the body is then not empty, the error
// handler set in the constructor leaves the answer alone.
void sendDetail(httplib::Response& res, int status, const QString& detail)
{
    sendJson(res, status, {{"detail", utf8(detail)}});
}

// Gives a JSON object or nothing: malformed text, arrays and bare values are all refused, so
// handlers can look up members without checking the type first.
std::optional<Json> jsonBody(const httplib::Request& req)
{
    // With the last argument false, a syntax error gives a discarded value instead of an
    // exception.
    Json parsed = Json::parse(req.body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// A missing member, a null and a value of another type all read as nothing. An empty string is
// still a value, so callers that need content test for that themselves. On JSON that is no object,
// `find` gives the end, so the answer is nothing there too.
std::optional<QString> textMember(const Json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return text(found->get<std::string>());
}

/// The first line of the person's message, short enough for the conversation list.
QString titleFor(const QString& message)
{
    QString line = message.section(u'\n', 0, 0).simplified();
    // A line of up to 48 characters stays whole. A longer one keeps at most 47 and gets the
    // ellipsis, so a line of 60 ends up with no more than 48.
    if (line.size() > 48) {
        line = line.left(47).trimmed() + u"\u2026"_s;
    }
    // A message that begins with a line break has an empty first line though it has text further
    // down. This must come before the capital letter below, which needs a first character.
    if (line.isEmpty()) {
        return u"Help request"_s;
    }
    line[0] = line[0].toUpper();
    return line;
}

// A support chat as the platform keeps it. `owner` is the e-mail address from the employee record
// and is compared exactly. The record's live chat is not kept up to date here: `recordOf` fills it
// in for each answer.
struct Conversation
{
    QString owner;
    PlatformConversation record;
    // Oldest first: each question is followed by its reply, as `/support/invoke` appends them.
    std::vector<PlatformChatMessage> messages;
    // Empty until the person rates the chat or skips the rating; a later rating replaces it.
    std::optional<PlatformChatRating> rating;
};

// A chat with the scripted engineer. It belongs to one person and points to its conversation
// through `record.sessionId`.
struct LiveChat
{
    QString owner;
    // The app's own id for the request to open the chat. The same person sending it again gets
    // this chat back instead of a second one.
    QString requestId;
    PlatformLiveChat record;
    std::vector<PlatformLiveChatMessage> messages;
    // Index of the engineer's next scripted line. It goes up by one with each new message from the
    // customer and is saved, so the script goes on where it was after a restart.
    int scriptLine = 0;
};

// A computer's registration with what the platform alone needs to know about it. `start` and
// `load` fill this struct by position, so a member that is added or moved here must be matched in
// both.
struct Registration
{
    PlatformRegisteredDevice record;
    // When the registration approves itself. Empty for seeded ones, for an administrator's own
    // computer, with a negative delay, and once approved.
    std::optional<QDateTime> approveAt;
    /// The latest credential issued for the registration.
    std::optional<QString> deviceToken;
    /// Made by the app here, rather than seeded for an administrator to decide.
    bool madeHere = false;
    /// Credentials issued before the latest. Each stays valid: asking again (another person's
    /// sign-in on the same computer) must not cut off the agent that reports with an earlier one.
    std::vector<QString> earlierTokens;
};

// A log bundle goes from creation through the upload to `complete`. Bundles are held in memory and
// are not part of the state file.
struct Bundle
{
    QString owner;
    BundleState state;
    // -1 until an upload arrives, so that "no upload" differs from an upload of 0 bytes.
    // `complete` rejects both.
    qint64 uploadedBytes = -1;
};

} // namespace

// Everything the platform knows, shared by the server's request threads and the callers of the
// public methods. `mutex` guards the data, with a few exceptions: `answered` is atomic, `surveys`
// is also used without the lock, and `port` is set before the server thread starts.
struct DevPlatform::State
{
    mutable std::mutex mutex;
    Options options;
    // The folder below which a verified fix writes its settings. While it is empty, a verified fix
    // changes no files.
    std::optional<QString> demoRoot;
    // Its own `registrations` are only the seed: `start` copies them to the list below, which is
    // the one that changes afterwards.
    DemoCompany company;
    // Adding one may move the others, so a pointer from `registration`, `sameComputer` or
    // `registrationByToken` must not be kept across an addition.
    std::vector<Registration> registrations;
    // By session id. A map's entries stay where they are when others are added, so handlers may
    // hold a pointer to one while they work on it.
    std::map<QString, Conversation> conversations;
    std::map<QString, LiveChat> liveChats;
    std::map<QString, Bundle> bundles;
    // Idempotency key to the id given to its event. It is saved, so an event sent again after a
    // restart still gets its first id; the events themselves, below, are not.
    std::map<QString, QString> appEventIds;
    std::vector<Json> appEvents;
    // Device reports of this run, for `deviceReports`; they are not written to the state file.
    std::vector<Received> reports;
    // Holds every upload while the platform runs; `save` writes the newest
    // `kKeptComplianceBatches` of them.
    std::vector<Received> compliance;
    // `start` replaces this keeper with one that is given a file name, when there is a state file.
    // Handlers reach it through the state at each request, so the replacement takes effect for
    // them.
    std::unique_ptr<CheckInKeeper> checkIns = std::make_unique<CheckInKeeper>();
    /// Access token to e-mail address, as the issuer answered.
    std::map<std::string, QString> people;
    // Counted by the server's logger on the request threads, outside the lock, hence atomic.
    std::atomic<qint64> answered{0};

    /// Where the state is kept between starts, when anywhere.
    std::optional<QString> stateFile;
    // The survey routes get this very pointer when the routes are set up. `start` must therefore
    // give the existing keeper its folder, as a new keeper here would not reach the routes.
    std::shared_ptr<SurveyKeeper> surveys = std::make_shared<SurveyKeeper>();

    // Its handlers hold a plain pointer to this state, so the server must be stopped before the
    // state goes away.
    httplib::Server server;
    // Joinable from a successful `start` until `stop`; `start` takes that as the sign that the
    // platform is running.
    std::thread thread;
    // 0 until `start` has bound a port. Upload addresses are built from it.
    quint16 port = 0;

    // All below run with `mutex` held.

    const PlatformEmployee* employee(const QString& email) const
    {
        const auto found = std::find_if(company.employees.begin(), company.employees.end(),
                                        [&](const PlatformEmployee& e) {
                                            return e.email.compare(email, Qt::CaseInsensitive) == 0;
                                        });
        return found == company.employees.end() ? nullptr : &*found;
    }

    /// A person of the company's domain who is not on the list yet joins as an employee.
    PlatformEmployee& joinIfNew(const QString& email)
    {
        if (const PlatformEmployee* known = employee(email)) {
            // `employee` gives a pointer to const. Its distance from the start of the list is the
            // person's index, which gives a reference that can be changed: the third person is at
            // distance 2.
            return company.employees[known - company.employees.data()];
        }
        PlatformEmployee person;
        person.id = newId(u"emp-"_s);
        // With forty people on the list, the next one gets 41. The numbers stay distinct as long
        // as nobody is taken off the list.
        person.referenceNumber = qint64(company.employees.size()) + 1;
        person.companyId = company.id;
        person.email = email.toLower();
        person.name = email.section(u'@', 0, 0);
        person.role = u"user"_s;
        person.managerEmail = DemoCompany::kAdminEmail;
        person.isActive = true;
        person.createdAt = now();
        // May move the whole list, so a pointer or reference to an employee taken before this call
        // can no longer be used.
        company.employees.push_back(person);
        return company.employees.back();
    }

    static bool isAdmin(const PlatformEmployee& person)
    {
        return person.role == u"company-admin"_s;
    }

    // Approves the registration, settles the inbox items about it, creates the computer's asset
    // and tells its owner. Called when the wait is over, when an administrator approves in the
    // inbox, and by `approveWaitingDevices`.
    void approve(Registration& registration)
    {
        // These callers can meet the same registration more than once. Without this test, a second
        // call would create a second asset and a second message.
        if (registration.record.status != u"pending"_s) {
            return;
        }
        registration.record.status = u"approved"_s;
        registration.approveAt.reset();
        // Approved elsewhere: the administrators' inbox items no longer wait.
        for (PlatformNotification& item : company.notifications) {
            // An item approved in the inbox is no longer pending at this point and is skipped, so
            // it keeps the name of the person who decided. The other administrators' items are
            // settled here, without a name.
            if (item.linkKind == u"registered_device"_s && item.linkId == registration.record.id &&
                item.approvalStatus == u"pending"_s) {
                item.approvalStatus = u"approved"_s;
                item.decidedAt = now();
                retitleDecided(item);
            }
        }
        // A seeded registration may name someone not on the list yet. The reference stays valid to
        // the end, because no other employee is added below.
        const PlatformEmployee& owner = joinIfNew(registration.record.employeeEmail);
        PlatformAsset asset;
        asset.id = newId(u"as-"_s);
        asset.companyId = company.id;
        asset.employeeId = owner.id;
        asset.serialNumber = registration.record.serial;
        asset.modelIdentifier = registration.record.model;
        asset.hostname = registration.record.hostname;
        // Whatever is neither `ios` nor `ipados` becomes a Mac. Registrations made through this
        // API carry `macos`.
        asset.assetType = registration.record.platform == u"ios"_s      ? u"iphone"_s
                          : registration.record.platform == u"ipados"_s ? u"ipad"_s
                                                                        : u"mac"_s;
        asset.status = u"active"_s;
        asset.macosVersion = registration.record.macosVersion;
        asset.lastSeen = now();
        asset.sourceCompanion = true;
        asset.ownership = u"company"_s;
        asset.createdAt = now();
        company.assets.push_back(asset);
        // This link is how the device routes find the asset. A registration without it still has
        // its reports accepted, but they change no asset.
        registration.record.assetId = asset.id;
        // The computer starts with no verdicts; the compliance uploads fill this list.
        company.results[asset.id] = {};
        PlatformNotification approved;
        approved.id = newId(u"nt-"_s);
        approved.recipientEmail = owner.email;
        approved.category = u"device"_s;
        approved.subject = u"Your computer is set up"_s;
        approved.body = u"An administrator approved "_s +
                        registration.record.hostname.value_or(u"this computer"_s) +
                        u". It now reports to Harbour Lane Studio."_s;
        approved.createdAt = now();
        company.notifications.push_back(approved);
    }

    /// The registration of the computer with `serial`, now `person`'s. A serial ties the
    /// registrations of one computer whoever signs in on it; without one, only the same
    /// person's registration is the same computer.
    Registration* sameComputer(const QString& serial, const PlatformEmployee& person)
    {
        // "Unknown", in any case, counts as no serial, since many computers may send it.
        const bool known =
            !serial.isEmpty() && serial.compare(u"Unknown"_s, Qt::CaseInsensitive) != 0;
        // The search goes on after a match, so when several registrations fit, the one added last
        // is taken.
        Registration* found = nullptr;
        for (Registration& registration : registrations) {
            const bool samePerson =
                registration.record.employeeEmail.compare(person.email, Qt::CaseInsensitive) == 0;
            // With a real serial the owner does not matter. With an empty or unknown one the
            // person must match too: two people whose computers both send "Unknown" keep two
            // registrations.
            if (registration.record.serial == serial && (known || samePerson)) {
                found = &registration;
            }
        }
        if (found == nullptr ||
            found->record.employeeEmail.compare(person.email, Qt::CaseInsensitive) == 0) {
            return found;
        }
        // The computer now belongs to the person signed in on it, and so does its asset.
        found->record.employeeEmail = person.email;
        for (PlatformAsset& asset : company.assets) {
            // A registration that is not approved yet has no asset, and then only the registration
            // changes hands.
            if (found->record.assetId && asset.id == *found->record.assetId) {
                asset.employeeId = person.id;
            }
        }
        return found;
    }

    /// Puts a new registration in every administrator's inbox, to approve or decline there.
    void askAdministrators(const PlatformRegisteredDevice& record, const PlatformEmployee& owner,
                           const QString& hostname)
    {
        for (const PlatformEmployee& admin : company.employees) {
            if (!isAdmin(admin)) {
                continue;
            }
            PlatformNotification item;
            item.id = newId(u"nt-"_s);
            item.recipientEmail = admin.email;
            item.category = u"device"_s;
            // `retitleDecided` looks for exactly this ending, so the two texts must change
            // together.
            item.subject = hostname + u" is waiting for you"_s;
            item.body = owner.name + u" registered "_s + hostname +
                        u". Approve it so it can report to "_s + company.company.name + u"."_s;
            item.requesterEmail = owner.email;
            item.requesterName = owner.name;
            item.requiresApproval = true;
            item.approvalAction = u"approve_device"_s;
            item.approvalStatus = u"pending"_s;
            // The kind and id lead from the inbox item back to the registration. Approving the
            // item follows them, and `approve` uses them to find the items to settle.
            item.linkKind = u"registered_device"_s;
            item.linkId = record.id;
            item.createdAt = now();
            company.notifications.push_back(item);
        }
    }

    /// Registrations whose wait is over are approved when anyone looks.
    void approveDue()
    {
        // Taken once, so that all registrations are measured against the same moment.
        const QDateTime at = now();
        for (Registration& registration : registrations) {
            if (registration.approveAt && *registration.approveAt <= at) {
                // `approve` adds assets, messages and perhaps an employee, but no registration, so
                // this loop's list does not move under it.
                approve(registration);
            }
        }
    }

    // Finds a registration by id, after approving those whose wait is over. An app that asks for
    // its credential again and again thus gets it with the first request after the delay.
    Registration* registration(const QString& id)
    {
        approveDue();
        for (Registration& registration : registrations) {
            if (registration.record.id == id) {
                return &registration;
            }
        }
        return nullptr;
    }

    Registration* registrationByToken(const std::string& token)
    {
        // A request without the header gives an empty string here, which must not match any
        // registration.
        if (token.empty()) {
            return nullptr;
        }
        for (Registration& registration : registrations) {
            if (registration.deviceToken && utf8(*registration.deviceToken) == token) {
                return &registration;
            }
            // An agent that still reports with an earlier credential is the same computer and gets
            // the same registration.
            for (const QString& earlier : registration.earlierTokens) {
                if (utf8(earlier) == token) {
                    return &registration;
                }
            }
        }
        return nullptr;
    }

    // Somebody else's conversation gives the same null as an unknown id, so the routes answer 404
    // for both.
    Conversation* conversation(const QString& owner, const QString& sessionId)
    {
        const auto found = conversations.find(sessionId);
        if (found == conversations.end() || found->second.owner != owner) {
            return nullptr;
        }
        return &found->second;
    }

    // The record as the app sees it, with its live chat. The chat is looked up for each answer
    // instead of being stored twice, so its status, open or closed, is the current one.
    PlatformConversation recordOf(const Conversation& conversation) const
    {
        PlatformConversation record = conversation.record;
        record.liveChat.reset();
        for (const auto& [id, chat] : liveChats) {
            if (chat.record.sessionId == record.sessionId) {
                record.liveChat = chat.record;
            }
        }
        return record;
    }

    // Appends a message to the chat and returns a copy. A caller that marks the copy as the
    // reader's own changes its answer and not the stored message.
    PlatformLiveChatMessage addLiveMessage(LiveChat& chat, PlatformLiveChatMessage::Author author,
                                           const QString& body,
                                           std::optional<QString> clientId = std::nullopt)
    {
        PlatformLiveChatMessage message;
        message.id = newId(u"lm-"_s);
        // Counts from 1, as messages are only ever appended. The two opening lines of a chat are 1
        // and 2, the customer's first message is 3 and the reply to it 4.
        message.seq = qint64(chat.messages.size()) + 1;
        message.authorKind = author;
        // Only the engineer's messages carry a name; the customer's and the system's have none.
        message.authorName = author == PlatformLiveChatMessage::Author::engineer
                                 ? std::optional<QString>(kEngineer)
                                 : std::nullopt;
        message.body = body;
        message.createdAt = now();
        message.clientMessageId = std::move(clientId);
        chat.messages.push_back(message);
        // A chat message also counts as activity in its conversation, which moves it up in the
        // chat list, sorted by this time.
        if (const auto found = conversations.find(chat.record.sessionId.value_or(QString()));
            found != conversations.end()) {
            found->second.record.updatedAt = message.createdAt;
        }
        return message;
    }

    /// The signed-in person behind the request's bearer token, or an answer has been sent.
    const PlatformEmployee* caller(std::unique_lock<std::mutex>& lock, const httplib::Request& req,
                                   httplib::Response& res);
    void routes();
    /// Writes the state to `stateFile`, when there is one; failures are reported, not fatal.
    void save() const;
    /// Reads the state of an earlier start; false when there is none or it cannot be read.
    bool load(const QString& path);
};

namespace {

// Asks the issuer whose token this is. An unreachable issuer, a status other than 200, a body that
// is no JSON object and a missing e-mail address all give nothing. It can take seconds, so it must
// be called without the state's lock.
std::optional<QString> askIssuer(const QString& issuer, const std::string& token)
{
    const QUrl url(issuer);
    // Only the host and port of the issuer's address are used, over plain HTTP. The address must
    // name its port, since QUrl gives -1 when it does not.
    httplib::Client client(utf8(url.host()), url.port());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto answer = client.Get("/me", {{"Authorization", "Bearer " + token}});
    // Without a connection there is no response to look at, so that is tested before the status.
    if (!answer || answer->status != 200) {
        return std::nullopt;
    }
    const Json claims = Json::parse(answer->body, nullptr, false);
    if (!claims.is_object()) {
        return std::nullopt;
    }
    return textMember(claims, "email");
}

// Nothing for a missing parameter and also for one that is no whole number in range, such as
// "12abc". Callers then use their default.
std::optional<int> intParam(const httplib::Request& req, const char* name)
{
    if (!req.has_param(name)) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text(req.get_param_value(name)).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// `lock` must be held on entry and is held again on return, but it is let go while the issuer is
// asked. Whatever was read from the state before the call may have changed by then.
const PlatformEmployee* DevPlatform::State::caller(std::unique_lock<std::mutex>& lock,
                                                   const httplib::Request& req,
                                                   httplib::Response& res)
{
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // The header must begin with the prefix exactly as written and have something after it;
    // "Bearer " alone is refused as well.
    if (header.rfind(prefix, 0) != 0 || header.size() == prefix.size()) {
        sendDetail(res, 401, u"Not signed in."_s);
        return nullptr;
    }
    const std::string token = header.substr(prefix.size());
    std::optional<QString> email;
    bool newToken = false;
    // The issuer is asked once for a token it accepts; later requests find the address here. The
    // list is not saved, so after a restart each token is asked about again.
    if (const auto known = people.find(token); known != people.end()) {
        email = known->second;
    } else {
        newToken = true;
        // The issuer is asked without the lock: other requests go on meanwhile.
        lock.unlock();
        email = askIssuer(options.issuer, token);
        lock.lock();
        // Only a good answer is remembered. A token refused while the issuer was unreachable is
        // tried again at the next request.
        if (email) {
            people[token] = *email;
        }
    }
    if (!email) {
        sendDetail(res, 401, u"The access token is not valid."_s);
        return nullptr;
    }
    if (!email->toLower().endsWith(u"@"_s + DemoCompany::kDomain)) {
        sendDetail(res, 403, u"This account isn't part of the company."_s);
        return nullptr;
    }
    // Comes before the person is looked up, since an approval can add an employee and so move the
    // list that `person` refers to.
    approveDue();
    PlatformEmployee& person = joinIfNew(*email);
    if (newToken) {
        // A token the issuer has just vouched for is a sign-in: the people list shows it.
        person.googleLastLoginAt = now();
    }
    // Points into the employee list: valid while the lock is held and nobody joins.
    return &person;
}

// Sets up all routes, once, from the constructor. The server tries patterns of one method in the
// order they are added, so a narrow pattern must come before a wider one that also fits.
// `personal` wraps routes for signed-in people and `device` wraps those for a computer's agent.
void DevPlatform::State::routes()
{
    State* state = this;
    registerHelpRoutes(server);
    // Every handler holds the state's lock; `person` answers 401 or 403 itself.
    auto personal = [state](auto handler) {
        // The lock covers the whole handler and the save after it, so one request's changes are
        // complete before another sees them. Only while the issuer is asked is it let go.
        return [state, handler](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(state->mutex);
            const PlatformEmployee* person = state->caller(lock, req, res);
            if (person == nullptr) {
                return;
            }
            // Handlers get a copy, because a handler may add an employee, as approving a computer
            // can, and that could move the original.
            const PlatformEmployee copy = *person;
            handler(copy, req, res);
            // Any method but GET is taken to have changed something, so the state is saved even
            // when the handler answered with an error.
            if (req.method != "GET") {
                state->save();
            }
        };
    };
    // The counterpart of `personal` for devices: the `X-Device-Token` header names the
    // registration, and the state is saved after every handled request. The handler gets the
    // stored registration itself and so must not add one to the list.
    auto device = [state](auto handler) {
        return [state, handler](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(state->mutex);
            state->approveDue();
            Registration* registration =
                state->registrationByToken(req.get_header_value("X-Device-Token"));
            if (registration == nullptr) {
                sendDetail(res, 401, u"Unknown device credential."_s);
                return;
            }
            handler(*registration, req, res);
            state->save();
        };
    };

    // Called by a fix route after its caller check, which no longer holds the state's lock.
    const auto verified = [state](const QString& control) {
        std::optional<QString> root;
        {
            // The mutex is not recursive: were the caller still holding it, this line would hang.
            // The root is copied out so that the files are written after the lock is released.
            std::lock_guard lock(state->mutex);
            root = state->demoRoot;
        }
        if (root) {
            // False also stands for a control whose fix changes no files, so it is not treated as
            // an error here.
            static_cast<void>(DemoFixEffects(*root).apply(control));
        }
    };
    auto courses =
        std::make_shared<FixCourses>([] { return QDateTime::currentDateTimeUtc(); }, verified);
    // Only a yes or no leaves this function. The pointer from `caller` would be of no use outside,
    // as the lock ends with it.
    registerFixRoutes(server, courses, [state](const auto& req, auto& res) {
        std::unique_lock lock(state->mutex);
        return state->caller(lock, req, res) != nullptr;
    });

    // Profile and company.
    server.Get("/me", personal([](const PlatformEmployee& person, const httplib::Request&,
                                  httplib::Response& res) {
                   Me me;
                   me.id = person.id;
                   me.email = person.email;
                   me.role = person.role;
                   me.name = person.name;
                   me.companyId = person.companyId;
                   me.liveChatEnabled = true;
                   me.logCollectionEnabled = true;
                   sendJson(res, 200, olvane::toJson(me));
               }));
    server.Get(R"(/companies/([^/]+))",
               personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
                   // `matches[0]` is the whole path and the groups count from 1. The group needs
                   // at least one character, so a person without a company, compared as an empty
                   // string, matches nothing.
                   if (text(req.matches[1]) != person.companyId.value_or(QString())) {
                       sendDetail(res, 403, u"This account can't see that company."_s);
                       return;
                   }
                   sendJson(res, 200, toJson(state->company.company));
               }));

    // Inbox.
    auto mine = [state](const PlatformEmployee& person) {
        // Copies of the person's items, newest first, without dismissed ones. The list and the
        // counts both start from it, so they agree on what is in the inbox.
        std::vector<PlatformNotification> items;
        for (const PlatformNotification& item : state->company.notifications) {
            if (item.recipientEmail.compare(person.email, Qt::CaseInsensitive) == 0 &&
                !item.dismissedAt) {
                items.push_back(item);
            }
        }
        // Stable, so that items with the same time keep the order in which they were added.
        std::stable_sort(items.begin(), items.end(),
                         [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        return items;
    };
    server.Get("/me/notifications",
               personal([mine](const PlatformEmployee& person, const httplib::Request& req,
                               httplib::Response& res) {
                   std::vector<PlatformNotification> items = mine(person);
                   // No limit, or one that is no number, means 50; 0 becomes 1 and 500 becomes
                   // 200.
                   const int limit = std::clamp(intParam(req, "limit").value_or(50), 1, 200);
                   // Cut after sorting, so it is the oldest items that drop out.
                   if (items.size() > std::size_t(limit)) {
                       items.resize(std::size_t(limit));
                   }
                   sendJson(res, 200, toJsonArray(items));
               }));
    server.Get("/me/notifications/count",
               personal([mine](const PlatformEmployee& person, const httplib::Request&,
                               httplib::Response& res) {
                   InboxCounts counts;
                   // Counts the whole inbox, without the list's limit, so the numbers can be
                   // higher than what the app has listed.
                   for (const PlatformNotification& item : mine(person)) {
                       counts.unread += item.isUnread() ? 1 : 0;
                       counts.pendingApprovals += item.needsMyDecision(person.role) ? 1 : 0;
                   }
                   sendJson(res, 200, toJson(counts));
               }));
    // Gives the stored item, for handlers that change it, and not a copy as `mine` does. The
    // pointer holds until an item is added to the list. Items of other people are not found.
    auto findItem = [state](const PlatformEmployee& person,
                            const QString& id) -> PlatformNotification* {
        for (PlatformNotification& item : state->company.notifications) {
            if (item.id == id &&
                item.recipientEmail.compare(person.email, Qt::CaseInsensitive) == 0) {
                return &item;
            }
        }
        return nullptr;
    };
    server.Post(R"(/me/notifications/([^/]+)/read)",
                personal([findItem](const PlatformEmployee& person, const httplib::Request& req,
                                    httplib::Response& res) {
                    PlatformNotification* item = findItem(person, text(req.matches[1]));
                    if (item == nullptr) {
                        sendDetail(res, 404, u"Not Found"_s);
                        return;
                    }
                    // The first reading counts; reading again leaves the time as it was.
                    if (!item->readAt) {
                        item->readAt = now();
                    }
                    sendJson(res, 200, toJson(*item));
                }));
    // Makes the handler for approving or for declining, which differ in the status, the reason and
    // what follows for a registration.
    auto decide = [state, findItem](bool approve) {
        return [state, findItem, approve](const PlatformEmployee& person,
                                          const httplib::Request& req, httplib::Response& res) {
            PlatformNotification* item = findItem(person, text(req.matches[1]));
            if (item == nullptr) {
                sendDetail(res, 404, u"Not Found"_s);
                return;
            }
            // An item that asks for no approval has no status, which also differs from pending and
            // gets the same 409.
            if (item->approvalStatus != u"pending"_s) {
                sendDetail(res, 409, u"This request has already been decided."_s);
                return;
            }
            item->approvalStatus = approve ? u"approved"_s : u"declined"_s;
            item->decidedByEmail = person.email;
            item->decidedByName = person.name;
            item->decidedAt = now();
            retitleDecided(*item);
            if (!approve) {
                // The reason is optional: a request with no body, or one that is no JSON object,
                // still declines, without a reason.
                const std::optional<Json> body = jsonBody(req);
                item->declineReason = body ? textMember(*body, "reason") : std::nullopt;
            }
            // Deciding an item counts as having read it.
            if (!item->readAt) {
                item->readAt = now();
            }
            // Written first: approving adds an inbox item, which may move this one.
            const PlatformNotification decided = *item;
            sendJson(res, 200, toJson(decided));
            // Uses the copy, for the item itself may have moved. The item was already marked
            // approved above, so `approve` passes over it and the decision keeps its name and
            // time.
            if (approve && decided.linkKind == u"registered_device"_s && decided.linkId) {
                // The lookup may itself approve this registration if its wait has just ended; the
                // call below then does nothing.
                if (Registration* registration = state->registration(*decided.linkId)) {
                    state->approve(*registration);
                }
            }
        };
    };
    server.Post(R"(/notifications/([^/]+)/approve)", personal(decide(true)));
    server.Post(R"(/notifications/([^/]+)/decline)", personal(decide(false)));
    // Decides a purchase by its `purchaseApprovalId`, which is not the inbox item's own id. The
    // first item with that id is the one decided.
    auto decidePurchase = [state](bool approve) {
        return [state, approve](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
            const QString id = text(req.matches[1]);
            for (PlatformNotification& item : state->company.notifications) {
                if (item.purchaseApprovalId != id) {
                    continue;
                }
                // Tested once the purchase is found: an employee gets 403 for a purchase that
                // exists, and anyone gets 404 for one that does not.
                if (!isAdmin(person)) {
                    sendDetail(res, 403, u"Only an administrator decides purchases."_s);
                    return;
                }
                if (item.approvalStatus != u"pending"_s) {
                    sendDetail(res, 409, u"This purchase has already been decided."_s);
                    return;
                }
                item.approvalStatus = approve ? u"approved"_s : u"declined"_s;
                item.decidedByEmail = person.email;
                item.decidedByName = person.name;
                item.decidedAt = now();
                PurchaseDecided decided;
                decided.status = *item.approvalStatus;
                decided.approverId = person.id;
                decided.decidedById = person.id;
                decided.saysWhoDecided = true;
                sendJson(res, 200, toJson(decided));
                return;
            }
            sendDetail(res, 404, u"Not Found"_s);
        };
    };
    server.Post(R"(/marketplace/approvals/([^/]+)/approve)", personal(decidePurchase(true)));
    server.Post(R"(/marketplace/approvals/([^/]+)/decline)", personal(decidePurchase(false)));

    // Company lists.
    auto visibleAssets = [state](const PlatformEmployee& person) {
        // An administrator sees every asset, others only their own. The list and the single asset
        // both use it, so an asset the person may not see is answered 404, like an unknown one.
        std::vector<PlatformAsset> assets;
        for (const PlatformAsset& asset : state->company.assets) {
            if (isAdmin(person) || asset.employeeId == person.id) {
                assets.push_back(asset);
            }
        }
        return assets;
    };
    server.Get("/assets",
               personal([visibleAssets](const PlatformEmployee& person, const httplib::Request&,
                                        httplib::Response& res) {
                   sendJson(res, 200, toJsonArray(visibleAssets(person)));
               }));
    server.Get(R"(/assets/([^/]+))",
               personal([visibleAssets](const PlatformEmployee& person, const httplib::Request& req,
                                        httplib::Response& res) {
                   for (const PlatformAsset& asset : visibleAssets(person)) {
                       if (asset.id == text(req.matches[1])) {
                           sendJson(res, 200, toJson(asset));
                           return;
                       }
                   }
                   sendDetail(res, 404, u"Not Found"_s);
               }));
    server.Get("/employees", personal([state](const PlatformEmployee& person,
                                              const httplib::Request&, httplib::Response& res) {
                   if (!isAdmin(person)) {
                       sendDetail(res, 403, u"Only an administrator sees the people list."_s);
                       return;
                   }
                   sendJson(res, 200, toJsonArray(state->company.employees));
               }));
    server.Get("/registered-devices",
               personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
                   // Empty without the parameter, which lists every status. Those that came due
                   // were approved while the caller was checked, so the statuses are current.
                   const QString wanted = text(req.get_param_value("status"));
                   std::vector<PlatformRegisteredDevice> listed;
                   for (const Registration& registration : state->registrations) {
                       const PlatformRegisteredDevice& record = registration.record;
                       const bool visible =
                           isAdmin(person) ||
                           record.employeeEmail.compare(person.email, Qt::CaseInsensitive) == 0;
                       if (visible && (wanted.isEmpty() || record.status == wanted)) {
                           listed.push_back(record);
                       }
                   }
                   sendJson(res, 200, toJsonArray(listed));
               }));
    server.Get("/compliance/my-devices",
               personal([state](const PlatformEmployee& person, const httplib::Request&,
                                httplib::Response& res) {
                   std::vector<PlatformMyDevice> devices;
                   for (const PlatformAsset& asset : state->company.assets) {
                       // Only the person's own devices, for administrators too, unlike `/assets`.
                       if (asset.employeeId == person.id) {
                           // The index adds an empty list for an asset that has no verdicts yet,
                           // so the device is still listed.
                           devices.push_back({asset.id, state->company.results[asset.id]});
                       }
                   }
                   sendJson(res, 200, toJsonArray(devices));
               }));

    // Enrolment, credential, device reports and compliance.
    server.Post("/registered-devices",
                personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                 httplib::Response& res) {
                    const std::optional<Json> body = jsonBody(req);
                    const std::optional<QString> hostname =
                        body ? textMember(*body, "hostname") : std::nullopt;
                    const std::optional<QString> serial =
                        body ? textMember(*body, "serial") : std::nullopt;
                    // Both members must be there, but they may be empty: a computer without a
                    // serial can register and is then told apart by its person.
                    if (!hostname || !serial) {
                        sendDetail(res, 422, u"hostname and serial are required."_s);
                        return;
                    }
                    // Registering is repeatable. The first request creates a pending registration
                    // and is answered 201; another for the same computer updates that one and is
                    // answered 200 with the same id.
                    Registration* found = state->sameComputer(*serial, person);
                    bool created = false;
                    if (found == nullptr) {
                        Registration made;
                        made.record.id = newId(u"rd-"_s);
                        made.record.companyId = state->company.id;
                        made.record.employeeEmail = person.email;
                        made.record.status = u"pending"_s;
                        made.record.requestedAt = now();
                        made.record.platform = u"macos"_s;
                        made.madeHere = true;
                        created = true;
                        // An administrator's own computer waits for them in the inbox.
                        if (state->options.approvalDelay.count() >= 0 && !isAdmin(person)) {
                            // A delay of 0 is due at once and takes effect at the next look, while
                            // a negative one leaves the decision to an administrator. The count is
                            // added as milliseconds, so 5000 means five seconds.
                            made.approveAt = now().addMSecs(state->options.approvalDelay.count());
                        }
                        state->registrations.push_back(made);
                        // Points at the stored registration and not at the local `made`; the
                        // changes below would be lost otherwise.
                        found = &state->registrations.back();
                        // The host name is passed on its own, because the record receives it only
                        // further down.
                        state->askAdministrators(made.record, person, *hostname);
                    }
                    // Written on every request, so a renamed or updated computer shows its new
                    // data. A model or system version left out of the request is cleared.
                    found->record.hostname = hostname;
                    found->record.serial = serial;
                    found->record.model = textMember(*body, "model");
                    found->record.macosVersion = textMember(*body, "macos_version");
                    // Any status other than approved or declined goes out as pending, so the app
                    // has three cases to handle.
                    const QString status = found->record.status == u"approved"_s   ? u"approved"_s
                                           : found->record.status == u"declined"_s ? u"declined"_s
                                                                                   : u"pending"_s;
                    Json reply = {{"id", utf8(found->record.id)}, {"status", utf8(status)}};
                    // Only the presence of the member counts here; its value is not read.
                    if (body->contains("install_token")) {
                        reply["install_link_message"] =
                            "Harbour Lane Studio will approve this computer shortly.";
                    }
                    sendJson(res, created ? 201 : 200, reply);
                }));
    server.Post(R"(/registered-devices/([^/]+)/credential)",
                personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                 httplib::Response& res) {
                    Registration* registration = state->registration(text(req.matches[1]));
                    // Only the registration's current person gets a credential. After the computer
                    // has passed to someone else, the earlier person gets 404, as for an unknown
                    // id.
                    if (registration == nullptr || registration->record.employeeEmail.compare(
                                                       person.email, Qt::CaseInsensitive) != 0) {
                        sendDetail(res, 404, u"Not Found"_s);
                        return;
                    }
                    // The app can ask again after this answer; it gets its credential once the
                    // registration is approved.
                    if (registration->record.status != u"approved"_s) {
                        sendDetail(res, 409, u"Waiting for an administrator's approval."_s);
                        return;
                    }
                    QByteArray secret(32, Qt::Uninitialized);
                    // The range is counted in 32-bit words: 32 bytes are 8 of them. In hex they
                    // make 64 characters, and with the 7 of the prefix the token has 71.
                    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()),
                                                          secret.size() / 4);
                    // The agent takes only tokens with the platform's device-token prefix.
                    const QString token = u"olvdev_"_s + QString::fromLatin1(secret.toHex());
                    // The credential in use moves to the earlier ones before the new one takes its
                    // place, so `registrationByToken` goes on accepting it.
                    if (registration->deviceToken) {
                        registration->earlierTokens.push_back(*registration->deviceToken);
                    }
                    registration->deviceToken = token;
                    // The short form is the first 8 characters of the token: `olvdev_` and one hex
                    // digit.
                    sendJson(
                        res, 201,
                        {{"device_token", utf8(token)}, {"token_prefix", utf8(token.left(8))}});
                }));
    // The function takes the lock itself, so it must not be called with the lock held. It returns
    // the id by value, since the registration may change or move once the lock is released.
    registerSurveyRoutes(server, surveys, [state](const std::string& token) {
        std::unique_lock lock(state->mutex);
        const Registration* registration = state->registrationByToken(token);
        return registration ? std::optional<QString>(registration->record.id) : std::nullopt;
    });
    // A device's report on its own path, kept with the others; none when the credential is
    // another device's or the body is no JSON object (the answer is then sent).
    auto takeReport = [state](const Registration& registration, const httplib::Request& req,
                              httplib::Response& res, const QString& kind) -> std::optional<Json> {
        // The credential tells which computer is calling, and the path must name the same one.
        // Tested before the body is read, so nothing is kept under the wrong device.
        if (registration.record.id != text(req.matches[1])) {
            sendDetail(res, 403, u"This credential belongs to another device."_s);
            return std::nullopt;
        }
        std::optional<Json> body = jsonBody(req);
        if (!body) {
            sendDetail(res, 400, u"The report is not a JSON object."_s);
            return std::nullopt;
        }
        // Kept before the route acts on it, so `deviceReports` also shows a report that the route
        // then answers with an error.
        state->reports.push_back({registration.record.id, kind, *body});
        return body;
    };
    // The agent's Level exchanges: the install key when Level is offered, and the installed and
    // removal reports, each settled at the first answer.
    server.Post(
        R"(/registered-devices/([^/]+)/level/(install-key|installed|uninstalled))",
        device([state, takeReport](Registration& registration, const httplib::Request& req,
                                   httplib::Response& res) {
            const QString kind = text(req.matches[2]);
            // The kind gets the `level/` prefix, which keeps these apart from the plain reports of
            // the route below. Even the request for the install key must carry a JSON object.
            if (!takeReport(registration, req, res, u"level/"_s + kind)) {
                return;
            }
            if (kind == u"install-key"_s) {
                // The same option decides `level_available` in the answer to a check-in, so an
                // agent that goes by that answer does not ask in vain.
                if (!state->options.levelInstallKey) {
                    sendDetail(res, 403, u"Level isn't offered to this company."_s);
                    return;
                }
                sendJson(res, 200,
                         {{"install_key", state->options.levelInstallKey->toStdString()}});
            } else {
                // Grouped in Level, the platform receives this computer's data from Level
                // too, and says so wherever it lists the computer.
                const bool grouped = kind == u"installed"_s;
                for (PlatformAsset& asset : state->company.assets) {
                    // A registration without an asset matches none. The report is answered the
                    // same way, as there is nothing to mark.
                    if (asset.id == registration.record.assetId) {
                        asset.sourceLevel = grouped;
                    }
                }
                sendJson(res, 200, grouped ? Json{{"grouped", true}} : Json{{"removed", true}});
            }
        }));
    // Takes any other report, named by the last part of the path in small letters and hyphens.
    // That pattern also fits `credential`, so the route for credentials must stay registered
    // before this one.
    server.Post(R"(/registered-devices/([^/]+)/([a-z-]+))",
                device([state, takeReport](Registration& registration, const httplib::Request& req,
                                           httplib::Response& res) {
                    const QString kind = text(req.matches[2]);
                    const std::optional<Json> body = takeReport(registration, req, res, kind);
                    if (!body) {
                        return;
                    }
                    if (kind == u"check-in"_s) {
                        // Check-ins also go to their own keeper, from which `start` puts the last
                        // values back on the assets.
                        state->checkIns->record(registration.record.id, *body, now());
                    }
                    for (PlatformAsset& asset : state->company.assets) {
                        if (asset.id == registration.record.assetId) {
                            // Any report shows that the computer is alive, but only a check-in
                            // carries values for the asset.
                            asset.lastSeen = now();
                            if (kind == u"check-in"_s) {
                                applyCheckIn(asset, *body);
                            }
                        }
                    }
                    if (kind == u"check-in"_s && body->contains("compliance_tab")) {
                        // The agent's check-in (it says whether the compliance tab shows): the
                        // demo company has an active framework, so the agent runs its checks. The
                        // app's own reports are answered 204.
                        sendJson(res, 200,
                                 {{"compliance_active", true},
                                  {"level_available", state->options.levelInstallKey.has_value()}});
                        return;
                    }
                    res.status = 204;
                }));
    // Makes the handler for both compliance routes. They differ only in the kind under which the
    // upload is kept: either may carry `results`, `controls` or both.
    auto complianceRows = [state](const QString& kind) {
        return [state, kind](Registration& registration, const httplib::Request& req,
                             httplib::Response& res) {
            const std::optional<Json> body = jsonBody(req);
            if (!body) {
                sendDetail(res, 400, u"The rows are not a JSON object."_s);
                return;
            }
            // The upload is kept whole before its rows are read, so rows skipped below can still
            // be seen in `complianceBatches`.
            state->compliance.push_back({registration.record.id, kind, *body});
            // The agent's observations: each rule's check ran, and its exit says how it went.
            const auto observed = body->find("results");
            // Verdicts are filed by asset id, so without an asset there is no place for them. The
            // upload is still kept and answered 204.
            if (registration.record.assetId && observed != body->end() && observed->is_array()) {
                std::vector<PlatformMyResult>& results =
                    state->company.results[*registration.record.assetId];
                for (const Json& row : *observed) {
                    const std::optional<QString> rule = textMember(row, "rule_id");
                    if (!rule) {
                        continue;
                    }
                    const auto exit = row.find("exit_code");
                    // A row without an exit code passes, as does one with 0. A code of 1 fails,
                    // and so does a member that is no whole number, such as null.
                    const bool passed =
                        exit == row.end() || (exit->is_number_integer() && exit->get<int>() == 0);
                    // Removes the rule's earlier verdict first, so a rule has one verdict per
                    // asset. When an upload names a rule twice, the later row stands.
                    std::erase_if(results,
                                  [&](const PlatformMyResult& r) { return r.ruleId == *rule; });
                    PlatformMyResult result;
                    result.ruleId = *rule;
                    result.title = *rule;
                    result.status = passed ? u"pass"_s : u"fail"_s;
                    results.push_back(result);
                }
            }
            const auto controls = body->find("controls");
            // Read after the observations, so when one upload has the same rule in both, the
            // status given here stands.
            if (registration.record.assetId && controls != body->end() && controls->is_array()) {
                std::vector<PlatformMyResult>& results =
                    state->company.results[*registration.record.assetId];
                for (const Json& row : *controls) {
                    const std::optional<QString> rule = textMember(row, "rule_id");
                    const std::optional<QString> status = textMember(row, "status");
                    if (!rule || !status) {
                        continue;
                    }
                    std::erase_if(results,
                                  [&](const PlatformMyResult& r) { return r.ruleId == *rule; });
                    PlatformMyResult result;
                    result.ruleId = *rule;
                    // The check's name is optional; without one the rule's id serves as the title.
                    result.title = textMember(row, "check_name").value_or(*rule);
                    // Taken as sent, whereas an observation's status is worked out from its exit
                    // code.
                    result.status = *status;
                    results.push_back(result);
                }
            }
            res.status = 204;
        };
    };
    server.Post("/compliance-controls", device(complianceRows(u"compliance-controls"_s)));
    server.Post("/compliance/observations", device(complianceRows(u"observations"_s)));

    // App events.
    server.Post(
        "/me/app-events", personal([state](const PlatformEmployee&, const httplib::Request& req,
                                           httplib::Response& res) {
            // Set before anything is tested, so the error answers carry it too.
            res.set_header("X-Olvane-Route", "app-events");
            const QString key = text(req.get_header_value("Idempotency-Key"));
            const std::optional<Json> body = jsonBody(req);
            // An empty event or outcome passes, as only the presence of a string is tested; the
            // key must not be empty.
            if (key.isEmpty() || !body || !textMember(*body, "event") ||
                !textMember(*body, "outcome")) {
                sendJson(res, 400,
                         {{"detail", "An app event needs its key, event and outcome."},
                          {"code", "invalid_event"}});
                return;
            }
            // A key seen before is answered with the first id and 200 instead of 201. The new body
            // is neither compared with the first nor kept.
            if (const auto seen = state->appEventIds.find(key); seen != state->appEventIds.end()) {
                sendJson(res, 200, {{"id", utf8(seen->second)}});
                return;
            }
            const QString id = newId(u"ev-"_s);
            state->appEventIds[key] = id;
            state->appEvents.push_back(*body);
            sendJson(res, 201, {{"id", utf8(id)}});
        }));

    // Support chats.
    server.Post(
        "/support/invoke", personal([state](const PlatformEmployee& person,
                                            const httplib::Request& req, httplib::Response& res) {
            const std::optional<Json> body = jsonBody(req);
            const std::optional<QString> message =
                body ? textMember(*body, "message") : std::nullopt;
            // Also covers a body that is no JSON object, so `body` can be used below without
            // another test.
            if (!message || message->trimmed().isEmpty()) {
                sendDetail(res, 400, u"A message is required."_s);
                return;
            }
            const std::optional<QString> sessionId = textMember(*body, "session_id");
            Conversation* conversation = nullptr;
            // An empty session id counts as none and starts a new conversation.
            if (sessionId && !sessionId->isEmpty()) {
                conversation = state->conversation(person.email, *sessionId);
                if (conversation == nullptr) {
                    sendDetail(res, 404, u"Conversation not found"_s);
                    return;
                }
                // A closed or archived conversation takes no more messages. Taking it out of the
                // archive through the PATCH route opens it again if it was not closed as well.
                if (conversation->record.archivedAt || conversation->record.closedAt) {
                    sendDetail(res, 409, u"This conversation is closed."_s);
                    return;
                }
            } else {
                Conversation made;
                made.owner = person.email;
                made.record.sessionId = newId(u"ses-"_s);
                made.record.title = titleFor(*message);
                made.record.createdAt = now();
                made.record.updatedAt = made.record.createdAt;
                made.record.supportsClosing = true;
                // Points at the entry in the map and not at `made`, so the messages below are
                // added to the stored conversation.
                conversation =
                    &state->conversations.emplace(made.record.sessionId, made).first->second;
            }
            const QString reply = cannedReply(*message);
            // The question goes in before its answer, and the history is shown in this order.
            conversation->messages.push_back({u"user"_s, *message, now(), std::nullopt});
            conversation->messages.push_back({u"assistant"_s, reply, now(), std::nullopt});
            conversation->record.updatedAt = now();
            SupportInvokeResponse response;
            response.sessionId = conversation->record.sessionId;
            response.reply = reply;
            sendJson(res, 200, toJson(response));
        }));
    server.Get("/support/chats",
               personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
                   // Only the exact word "true" asks for the archive; anything else lists the
                   // conversations that are not in it.
                   const bool archived = req.get_param_value("archived") == "true";
                   std::vector<PlatformConversation> listed;
                   for (const auto& [id, conversation] : state->conversations) {
                       // Compares "is archived" with "archive wanted", so a list holds one kind or
                       // the other and not both.
                       if (conversation.owner == person.email &&
                           conversation.record.archivedAt.has_value() == archived) {
                           listed.push_back(state->recordOf(conversation));
                       }
                   }
                   std::stable_sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) {
                       return a.updatedAt > b.updatedAt;
                   });
                   sendJson(res, 200, toJsonArray(listed));
               }));
    server.Get("/support/history",
               personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
                   PlatformChatHistory history;
                   history.available = true;
                   // Without a session id the answer is an empty history that is still marked
                   // available, and not an error.
                   if (req.has_param("session_id") && !req.get_param_value("session_id").empty()) {
                       const QString id = text(req.get_param_value("session_id"));
                       Conversation* conversation = state->conversation(person.email, id);
                       if (conversation == nullptr) {
                           sendDetail(res, 404, u"Conversation not found"_s);
                           return;
                       }
                       history.sessionId = id;
                       history.messages = conversation->messages;
                       // Goes through `recordOf`, because the stored record does not carry the
                       // current live chat.
                       history.liveChat = state->recordOf(*conversation).liveChat;
                   }
                   sendJson(res, 200, toJson(history));
               }));
    server.Patch(R"(/support/chats/([^/]+))",
                 personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                  httplib::Response& res) {
                     Conversation* conversation =
                         state->conversation(person.email, text(req.matches[1]));
                     const std::optional<Json> body = jsonBody(req);
                     if (conversation == nullptr) {
                         sendDetail(res, 404, u"Conversation not found"_s);
                         return;
                     }
                     if (!body) {
                         sendDetail(res, 400, u"The change is not a JSON object."_s);
                         return;
                     }
                     if (const std::optional<QString> title = textMember(*body, "title")) {
                         conversation->record.title = title->trimmed().left(200);
                     }
                     // Closing a second time keeps the first time, and `false` does not open the
                     // conversation again.
                     if (body->value("closed", false) && !conversation->record.closedAt) {
                         conversation->record.closedAt = now();
                     }
                     // A missing or non-boolean member leaves the archive state alone; `false`
                     // takes the conversation out of the archive.
                     if (const auto archived = body->find("archived");
                         archived != body->end() && archived->is_boolean()) {
                         conversation->record.archivedAt =
                             archived->get<bool>() ? std::optional<QDateTime>(now()) : std::nullopt;
                     }
                     conversation->record.updatedAt = now();
                     sendJson(res, 200, toJson(state->recordOf(*conversation)));
                 }));
    server.Get(R"(/support/chats/([^/]+)/rating)",
               personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                httplib::Response& res) {
                   Conversation* conversation =
                       state->conversation(person.email, text(req.matches[1]));
                   if (conversation == nullptr) {
                       sendDetail(res, 404, u"Conversation not found"_s);
                       return;
                   }
                   sendJson(res, 200, toJson(PlatformChatRatingState{conversation->rating}));
               }));
    server.Post(R"(/support/chats/([^/]+)/rating)",
                personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                 httplib::Response& res) {
                    Conversation* conversation =
                        state->conversation(person.email, text(req.matches[1]));
                    const std::optional<Json> body = jsonBody(req);
                    if (conversation == nullptr) {
                        sendDetail(res, 404, u"Conversation not found"_s);
                        return;
                    }
                    if (!body) {
                        sendDetail(res, 400, u"The rating is not a JSON object."_s);
                        return;
                    }
                    PlatformChatRating rating;
                    // Skipping is stored as a rating of its own, without stars or comment, so the
                    // app can tell it from a chat nobody was asked about.
                    if (body->value("skipped", false)) {
                        rating.skipped = true;
                    } else {
                        const auto stars = body->find("stars");
                        // The order matters: the type is tested before the value is read. 5 is
                        // accepted; 0, 6 and 4.5 are answered 422.
                        if (stars == body->end() || !stars->is_number_integer() ||
                            stars->get<int>() < 1 || stars->get<int>() > 5) {
                            sendDetail(res, 422, u"stars must be 1 to 5."_s);
                            return;
                        }
                        rating.stars = stars->get<int>();
                        rating.comment = textMember(*body, "comment");
                    }
                    conversation->rating = rating;
                    sendJson(res, 200, toJson(PlatformChatRatingState{rating}));
                }));
    server.Get(R"(/support/phish-checks/([^/]+))",
               personal([](const PlatformEmployee&, const httplib::Request&,
                           httplib::Response& res) { sendDetail(res, 404, u"Not Found"_s); }));

    // Log bundles: the upload slot is this server.
    server.Post("/support/diagnostics-bundles",
                personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                 httplib::Response& res) {
                    const std::optional<Json> body = jsonBody(req);
                    if (!body || !textMember(*body, "recipe_id")) {
                        sendDetail(res, 422, u"recipe_id is required."_s);
                        return;
                    }
                    Bundle bundle;
                    bundle.owner = person.email;
                    bundle.state = {newId(u"bn-"_s), u"awaiting_upload"_s};
                    // Stored under its id, which is also the last part of the upload address
                    // below; that is how the upload finds its bundle.
                    state->bundles[bundle.state.id] = bundle;
                    // Tells the app where to send the file: this server's own address with the
                    // port that `start` bound. The time given is 900 seconds, or 15 minutes, from
                    // now.
                    sendJson(res, 201,
                             {{"id", utf8(bundle.state.id)},
                              {"upload_url", "http://127.0.0.1:" + std::to_string(state->port) +
                                                 "/uploads/" + utf8(bundle.state.id)},
                              {"upload_headers", {{"Content-Type", "application/zip"}}},
                              {"expires_at", utf8(iso8601Fractional(now().addSecs(900)))}});
                }));
    // Not wrapped in `personal`, so it takes the lock itself and does not save. Only the size of
    // the file is kept; its content is dropped.
    server.Put(R"(/uploads/([^/]+))", [state](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(state->mutex);
        const auto found = state->bundles.find(text(req.matches[1]));
        if (found == state->bundles.end()) {
            // Left without a body, so the error handler set in the constructor adds the "Not
            // Found" detail.
            res.status = 404;
            return;
        }
        found->second.uploadedBytes = qint64(req.body.size());
        res.status = 200;
    });
    // Null both for an unknown bundle and for somebody else's.
    auto bundleOf = [state](const PlatformEmployee& person, const QString& id) -> Bundle* {
        const auto found = state->bundles.find(id);
        return found == state->bundles.end() || found->second.owner != person.email
                   ? nullptr
                   : &found->second;
    };
    server.Post(R"(/support/diagnostics-bundles/([^/]+)/complete)",
                personal([bundleOf](const PlatformEmployee& person, const httplib::Request& req,
                                    httplib::Response& res) {
                    Bundle* bundle = bundleOf(person, text(req.matches[1]));
                    if (bundle == nullptr) {
                        sendDetail(res, 404, u"Not Found"_s);
                        return;
                    }
                    // Worked out from the upload at each call: without one the size is still -1
                    // and the bundle is rejected, as it is for an empty file. Completing again
                    // after a proper upload makes it ready.
                    bundle->state.status = bundle->uploadedBytes > 0 ? u"ready"_s : u"rejected"_s;
                    sendJson(res, 200, toJson(bundle->state));
                }));
    server.Get(R"(/support/diagnostics-bundles/([^/]+))",
               personal([bundleOf](const PlatformEmployee& person, const httplib::Request& req,
                                   httplib::Response& res) {
                   Bundle* bundle = bundleOf(person, text(req.matches[1]));
                   if (bundle == nullptr) {
                       sendDetail(res, 404, u"Not Found"_s);
                       return;
                   }
                   sendJson(res, 200, toJson(bundle->state));
               }));
    server.Get("/apple-models/thumbnail",
               personal([](const PlatformEmployee&, const httplib::Request&,
                           httplib::Response& res) { sendJson(res, 200, toJson(Answer{})); }));

    // Live chat with a scripted engineer.
    server.Post("/live-chat/conversations",
                personal([state](const PlatformEmployee& person, const httplib::Request& req,
                                 httplib::Response& res) {
                    const std::optional<Json> body = jsonBody(req);
                    const std::optional<QString> requestId =
                        body ? textMember(*body, "request_id") : std::nullopt;
                    if (!requestId || requestId->isEmpty()) {
                        sendDetail(res, 422, u"request_id is required."_s);
                        return;
                    }
                    // A request repeated by the app, perhaps because the answer got lost, gets the
                    // chat it has already opened, with 200 and without new greetings.
                    for (const auto& [id, chat] : state->liveChats) {
                        if (chat.owner == person.email && chat.requestId == *requestId) {
                            sendJson(res, 200, toJson(chat.record));
                            return;
                        }
                    }
                    std::optional<QString> sessionId = textMember(*body, "session_id");
                    if (sessionId && state->conversation(person.email, *sessionId) == nullptr) {
                        sendDetail(res, 404, u"Conversation not found"_s);
                        return;
                    }
                    // A live chat needs a conversation to show up in the person's list, so one is
                    // made when the app names none.
                    if (!sessionId) {
                        Conversation made;
                        made.owner = person.email;
                        made.record.sessionId = newId(u"ses-"_s);
                        made.record.title = u"Chat with support"_s;
                        made.record.createdAt = now();
                        made.record.updatedAt = now();
                        made.record.supportsClosing = true;
                        sessionId = made.record.sessionId;
                        state->conversations.emplace(made.record.sessionId, made);
                    }
                    LiveChat chat;
                    chat.owner = person.email;
                    chat.requestId = *requestId;
                    chat.record.id = newId(u"lc-"_s);
                    chat.record.status = PlatformLiveChat::Status::open;
                    chat.record.engineerName = kEngineer;
                    chat.record.sessionId = sessionId;
                    // The opening lines must go to the stored chat: `chat` is only the copy it was
                    // made from.
                    LiveChat& kept = state->liveChats.emplace(chat.record.id, chat).first->second;
                    state->addLiveMessage(kept, PlatformLiveChatMessage::Author::system,
                                          kEngineer + u" joined the chat."_s);
                    // Greets with the first word of the name; a name of one word is used whole.
                    state->addLiveMessage(
                        kept, PlatformLiveChatMessage::Author::engineer,
                        u"Hi "_s + person.name.section(u' ', 0, 0) +
                            u", I'm Sam from the demo support team. What's up?"_s);
                    sendJson(res, 201, toJson(kept.record));
                }));
    // Null both for an unknown chat and for somebody else's, so both are answered 404.
    auto liveChatOf = [state](const PlatformEmployee& person, const QString& id) -> LiveChat* {
        const auto found = state->liveChats.find(id);
        return found == state->liveChats.end() || found->second.owner != person.email
                   ? nullptr
                   : &found->second;
    };
    server.Get(R"(/live-chat/conversations/([^/]+))",
               personal([liveChatOf](const PlatformEmployee& person, const httplib::Request& req,
                                     httplib::Response& res) {
                   LiveChat* chat = liveChatOf(person, text(req.matches[1]));
                   if (chat == nullptr) {
                       sendDetail(res, 404, u"Not Found"_s);
                       return;
                   }
                   sendJson(res, 200, toJson(chat->record));
               }));
    server.Get(R"(/live-chat/conversations/([^/]+)/messages)",
               personal([liveChatOf](const PlatformEmployee& person, const httplib::Request& req,
                                     httplib::Response& res) {
                   LiveChat* chat = liveChatOf(person, text(req.matches[1]));
                   if (chat == nullptr) {
                       sendDetail(res, 404, u"Not Found"_s);
                       return;
                   }
                   // Without the parameter all messages are sent, as they are numbered from 1. An
                   // app that has seen number 2 asks with `after_seq=2` and gets 3 and later.
                   const int after = intParam(req, "after_seq").value_or(0);
                   std::vector<PlatformLiveChatMessage> newer;
                   // Each message is copied, because `isMine` depends on who is reading and is set
                   // for this answer only.
                   for (PlatformLiveChatMessage message : chat->messages) {
                       if (message.seq > after) {
                           message.isMine =
                               message.authorKind == PlatformLiveChatMessage::Author::customer;
                           newer.push_back(message);
                       }
                   }
                   sendJson(res, 200, toJsonArray(newer));
               }));
    server.Post(R"(/live-chat/conversations/([^/]+)/messages)",
                personal([state, liveChatOf](const PlatformEmployee& person,
                                             const httplib::Request& req, httplib::Response& res) {
                    LiveChat* chat = liveChatOf(person, text(req.matches[1]));
                    const std::optional<Json> body = jsonBody(req);
                    if (chat == nullptr) {
                        sendDetail(res, 404, u"Not Found"_s);
                        return;
                    }
                    const std::optional<QString> said =
                        body ? textMember(*body, "body") : std::nullopt;
                    if (!said || said->trimmed().isEmpty()) {
                        sendDetail(res, 422, u"body is required."_s);
                        return;
                    }
                    // Tested before the search for a repeated message, so once the chat has ended,
                    // a repeat is answered 409 too.
                    if (chat->record.status != PlatformLiveChat::Status::open) {
                        sendDetail(res, 409, u"This chat has ended."_s);
                        return;
                    }
                    const std::optional<QString> clientId = textMember(*body, "client_message_id");
                    // A message sent again under its id is the same message.
                    for (const PlatformLiveChatMessage& earlier : chat->messages) {
                        // Without an id from the app, a message cannot be recognised as a repeat
                        // and is added as a new one.
                        if (clientId && earlier.clientMessageId == clientId) {
                            PlatformLiveChatMessage same = earlier;
                            same.isMine = true;
                            sendJson(res, 200, toJson(same));
                            return;
                        }
                    }
                    PlatformLiveChatMessage sent = state->addLiveMessage(
                        *chat, PlatformLiveChatMessage::Author::customer, *said, clientId);
                    sent.isMine = true;
                    const int line = chat->scriptLine++;
                    // The engineer answers at once, after the customer's message, and so gets the
                    // next number. The reply is not part of this answer: the app finds it when it
                    // asks for newer messages.
                    state->addLiveMessage(*chat, PlatformLiveChatMessage::Author::engineer,
                                          engineerLine(line, *said));
                    sendJson(res, 201, toJson(sent));
                }));
    server.Post(R"(/live-chat/conversations/([^/]+)/end)",
                personal([state, liveChatOf](const PlatformEmployee& person,
                                             const httplib::Request& req, httplib::Response& res) {
                    LiveChat* chat = liveChatOf(person, text(req.matches[1]));
                    if (chat == nullptr) {
                        sendDetail(res, 404, u"Not Found"_s);
                        return;
                    }
                    // Ending a chat that has ended changes nothing and adds no second closing
                    // line; the record is sent in both cases.
                    if (chat->record.status == PlatformLiveChat::Status::open) {
                        chat->record.status = PlatformLiveChat::Status::closed;
                        state->addLiveMessage(*chat, PlatformLiveChatMessage::Author::system,
                                              u"The chat has ended."_s);
                        // The conversation closes with its chat, and `/support/invoke` then
                        // refuses further messages in it.
                        if (Conversation* conversation = state->conversation(
                                person.email, chat->record.sessionId.value_or(QString()))) {
                            conversation->record.closedAt = now();
                        }
                    }
                    sendJson(res, 200, toJson(chat->record));
                }));
    // No route here starts a call, so accepting and declining find none, whatever the ids.
    auto noCall = [](const PlatformEmployee&, const httplib::Request&, httplib::Response& res) {
        sendDetail(res, 404, u"There's no call to answer."_s);
    };
    server.Post(R"(/live-chat/conversations/([^/]+)/calls/([^/]+)/accept)", personal(noCall));
    server.Post(R"(/live-chat/conversations/([^/]+)/calls/([^/]+)/decline)", personal(noCall));
}

namespace {

// Turns the JSON back into text and reads it with the decoder for platform replies. What `save`
// writes with `toJson` must therefore be something that decoder accepts.
template <typename T>
std::optional<T> readRecord(const Json& json)
{
    Result<T> read = decodePlatformReply<T>(QByteArray::fromStdString(json.dump()));
    return read ? std::optional<T>(std::move(read).value()) : std::nullopt;
}

// All or nothing: one bad element fails the whole list and leaves `out` as it was. A member
// missing from the file arrives here as null, which is no array and fails as well.
template <typename T>
bool readRecords(const Json& json, std::vector<T>& out)
{
    if (!json.is_array()) {
        return false;
    }
    std::vector<T> read;
    for (const Json& element : json) {
        std::optional<T> record = readRecord<T>(element);
        if (!record) {
            return false;
        }
        read.push_back(std::move(*record));
    }
    out = std::move(read);
    return true;
}

// Written as null when empty; `textMember` reads a null as nothing, so the value comes back the
// same.
Json optionalText(const std::optional<QString>& value)
{
    return value ? Json(utf8(*value)) : Json(nullptr);
}

} // namespace

// Writes the whole state each time, and the caller must hold the lock. Access tokens, device
// reports, bundles and the bodies of app events are left out, so a restart begins without them.
void DevPlatform::State::save() const
{
    if (!stateFile) {
        return;
    }
    Json results = Json::object();
    for (const auto& [asset, verdicts] : company.results) {
        results[utf8(asset)] = toJsonArray(verdicts);
    }
    // `load` refuses any version but this one, so the two must change together.
    Json kept = {{"version", 1},
                 {"employees", toJsonArray(company.employees)},
                 {"assets", toJsonArray(company.assets)},
                 {"notifications", toJsonArray(company.notifications)},
                 {"results", results},
                 {"registrations", Json::array()},
                 {"conversations", Json::array()},
                 {"live_chats", Json::array()},
                 {"app_events", Json::object()}};
    for (const Registration& registration : registrations) {
        Json earlierTokens = Json::array();
        for (const QString& token : registration.earlierTokens) {
            earlierTokens.push_back(utf8(token));
        }
        kept["registrations"].push_back(
            {{"record", toJson(registration.record)},
             {"approve_at", registration.approveAt
                                ? Json(utf8(iso8601Fractional(*registration.approveAt)))
                                : Json(nullptr)},
             {"device_token", optionalText(registration.deviceToken)},
             {"earlier_device_tokens", earlierTokens},
             {"made_here", registration.madeHere}});
    }
    // The rating is taken out of its wrapper here, and `load` puts it back in before decoding.
    for (const auto& [id, conversation] : conversations) {
        kept["conversations"].push_back(
            {{"owner", utf8(conversation.owner)},
             {"record", toJson(conversation.record)},
             {"messages", toJsonArray(conversation.messages)},
             {"rating", toJson(PlatformChatRatingState{conversation.rating})["rating"]}});
    }
    for (const auto& [id, chat] : liveChats) {
        kept["live_chats"].push_back({{"owner", utf8(chat.owner)},
                                      {"request_id", utf8(chat.requestId)},
                                      {"record", toJson(chat.record)},
                                      {"messages", toJsonArray(chat.messages)},
                                      {"script_line", chat.scriptLine}});
    }
    for (const auto& [key, id] : appEventIds) {
        kept["app_events"][utf8(key)] = utf8(id);
    }
    // The latest compliance uploads, so that what the app sent is still there after a restart.
    kept["compliance"] = Json::array();
    // With 250 uploads the first one kept is number 50, counted from 0, which leaves 200. The test
    // comes before the subtraction because the sizes are unsigned: 10 - 200 would wrap round to a
    // huge number.
    const std::size_t firstKept =
        compliance.size() > kKeptComplianceBatches ? compliance.size() - kKeptComplianceBatches : 0;
    for (std::size_t i = firstKept; i < compliance.size(); ++i) {
        kept["compliance"].push_back({{"device_id", utf8(compliance[i].deviceId)},
                                      {"kind", utf8(compliance[i].kind)},
                                      {"body", compliance[i].body}});
    }
    // Device credentials are in it: the person's alone.
    QSaveFile file(*stateFile);
    // The new content goes to a temporary file that replaces the old one at `commit`, so a failure
    // before that leaves the last good state in place. The permissions are narrowed before
    // anything is written, so the credentials are not readable by others meanwhile.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QByteArray::fromStdString(kept.dump())) < 0 || !file.commit()) {
        std::fprintf(stderr, "olvane-devplatform: could not keep the state in %s\n",
                     qPrintable(*stateFile));
    }
}

// Reads everything into local values first and replaces the members only when all of it could be
// read. After a failure the state is as before, which lets `start` go on with the demo company.
// The lock must be held.
bool DevPlatform::State::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const Json kept = Json::parse(file.readAll().toStdString(), nullptr, false);
    // Text that is no JSON fails here too, since a discarded value is no object.
    if (!kept.is_object() || kept.value("version", 0) != 1) {
        return false;
    }
    // Starts from the seeded company, so what the file does not hold, such as the company's own
    // record, keeps its seeded value. `start` must therefore seed before it loads.
    DemoCompany read = company;
    std::vector<Registration> readRegistrations;
    std::map<QString, Conversation> readConversations;
    std::map<QString, LiveChat> readChats;
    std::map<QString, QString> readEvents;
    // These three lists must be in the file. The registrations, conversations and chats below may
    // be missing and then count as empty.
    bool ok = readRecords(kept.value("employees", Json()), read.employees) &&
              readRecords(kept.value("assets", Json()), read.assets) &&
              readRecords(kept.value("notifications", Json()), read.notifications);
    const Json results = kept.value("results", Json::object());
    // Otherwise the seeded verdicts would mix with the saved ones.
    read.results.clear();
    for (auto it = results.begin(); ok && it != results.end(); ++it) {
        ok = readRecords(it.value(), read.results[text(it.key())]);
    }
    for (const Json& entry : kept.value("registrations", Json::array())) {
        // Once something has failed, `ok` keeps the record empty and the loop ends at its first
        // entry.
        const std::optional<PlatformRegisteredDevice> record =
            ok && entry.is_object()
                ? readRecord<PlatformRegisteredDevice>(entry.value("record", Json()))
                : std::nullopt;
        if (!record) {
            ok = false;
            break;
        }
        const std::optional<QString> approveAt = textMember(entry, "approve_at");
        std::vector<QString> earlier;
        // Missing in the file means no earlier credentials, and an entry that is no string is
        // passed over; neither fails the load.
        for (const Json& token : entry.value("earlier_device_tokens", Json::array())) {
            if (token.is_string()) {
                earlier.push_back(QString::fromStdString(token.get<std::string>()));
            }
        }
        // Filled by position, in the order the members are declared in `Registration`.
        readRegistrations.push_back({*record,
                                     approveAt ? parseIso8601Fractional(*approveAt) : std::nullopt,
                                     textMember(entry, "device_token"),
                                     entry.value("made_here", false), std::move(earlier)});
    }
    for (const Json& entry : kept.value("conversations", Json::array())) {
        Conversation conversation;
        const std::optional<PlatformConversation> record =
            ok && entry.is_object()
                ? readRecord<PlatformConversation>(entry.value("record", Json()))
                : std::nullopt;
        // A saved null reads back as a conversation without a rating.
        const std::optional<PlatformChatRatingState> rating =
            record
                ? readRecord<PlatformChatRatingState>({{"rating", entry.value("rating", Json())}})
                : std::nullopt;
        if (!record || !rating ||
            !readRecords(entry.value("messages", Json()), conversation.messages)) {
            ok = false;
            break;
        }
        conversation.owner = textMember(entry, "owner").value_or(QString());
        conversation.record = *record;
        conversation.rating = rating->rating;
        // Filed under the record's own session id, the key that `conversation` looks up.
        readConversations[record->sessionId] = conversation;
    }
    for (const Json& entry : kept.value("live_chats", Json::array())) {
        LiveChat chat;
        const std::optional<PlatformLiveChat> record =
            ok && entry.is_object() ? readRecord<PlatformLiveChat>(entry.value("record", Json()))
                                    : std::nullopt;
        if (!record || !readRecords(entry.value("messages", Json()), chat.messages)) {
            ok = false;
            break;
        }
        chat.owner = textMember(entry, "owner").value_or(QString());
        chat.requestId = textMember(entry, "request_id").value_or(QString());
        chat.record = *record;
        chat.scriptLine = entry.value("script_line", 0);
        readChats[record->id] = chat;
    }
    const Json events = kept.value("app_events", Json::object());
    for (auto it = events.begin(); it != events.end(); ++it) {
        // An entry that is no string is left out instead of failing the whole load. The compliance
        // uploads below are treated the same way.
        if (it.value().is_string()) {
            readEvents[text(it.key())] = text(it.value().get<std::string>());
        }
    }
    std::vector<Received> readCompliance;
    for (const Json& entry : kept.value("compliance", Json::array())) {
        const std::optional<QString> device = textMember(entry, "device_id");
        const std::optional<QString> kind = textMember(entry, "kind");
        if (device && kind && entry.contains("body")) {
            readCompliance.push_back({*device, *kind, entry["body"]});
        }
    }
    if (!ok) {
        return false;
    }
    // Nothing below can fail halfway, so the members change together.
    company = std::move(read);
    compliance = std::move(readCompliance);
    registrations = std::move(readRegistrations);
    conversations = std::move(readConversations);
    liveChats = std::move(readChats);
    appEventIds = std::move(readEvents);
    return true;
}

// Prepares the server and its routes; it does not listen until `start`. The handlers refer to the
// state without owning it: as the server is part of the state, an owning pointer in a handler
// would keep the state alive for good.
DevPlatform::DevPlatform()
    : m_state(std::make_shared<State>())
{
    State& state = *m_state;
    state.server.set_logger(
        [&state](const httplib::Request&, const httplib::Response&) { ++state.answered; });
    state.server.set_payload_max_length(kMaxBody);
    state.server.set_read_timeout(30);
    state.routes();
    // Runs for answers with an error status. One that has a body is left alone; an unmatched path
    // or a request the library refuses itself, such as one with too large a body, gets a `detail`
    // like the others.
    state.server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            sendDetail(res, res.status, res.status == 404 ? u"Not Found"_s : u"Refused"_s);
        }
    });
}

// The server thread uses the state and must have ended before the state goes. Destroying a thread
// that is still joinable would also end the program.
DevPlatform::~DevPlatform()
{
    stop();
}

// Can be called before or after `start`, which leaves the root alone. It counts from the next
// verified fix on.
void DevPlatform::setDemoRoot(std::optional<QString> root)
{
    std::lock_guard lock(m_state->mutex);
    m_state->demoRoot = std::move(root);
}

// Seeds the demo company, puts the saved state over it, then the last check-ins, and only then
// binds the port and starts the server thread. No request can therefore see a state that is half
// loaded.
Result<quint16> DevPlatform::start(const Options& options)
{
    State& state = *m_state;
    if (state.thread.joinable()) {
        return Result<quint16>::failure(u"running"_s, u"The platform API is already running"_s);
    }
    {
        std::lock_guard lock(state.mutex);
        state.options = options;
        state.company = DemoCompany::seeded(now());
        state.registrations.clear();
        for (const PlatformRegisteredDevice& seeded : state.company.registrations) {
            // By position: no automatic approval, no credential and not made here, so
            // `approveWaitingDevices` passes over the seeded ones.
            state.registrations.push_back({seeded, std::nullopt, std::nullopt, false, {}});
        }
        state.stateFile = options.stateFile;
        // Surveys and check-ins are kept next to the state file: for `/tmp/demo/state.json` they
        // are `/tmp/demo/management-surveys` and `/tmp/demo/state.json.check-ins`. Without a state
        // file neither gets a place on disk.
        state.surveys->setFolder(options.stateFile
                                     ? std::optional<QString>(QFileInfo(*options.stateFile).path() +
                                                              u"/management-surveys"_s)
                                     : std::nullopt);
        state.checkIns = std::make_unique<CheckInKeeper>(
            options.stateFile ? std::optional<QString>(*options.stateFile + u".check-ins"_s)
                              : std::nullopt);
        for (const QString& line : state.checkIns->summary()) {
            std::fprintf(stderr, "olvane-devplatform: %s\n", qPrintable(line));
        }
        // A missing file is an ordinary first start and gives no message. Only a file that exists
        // and cannot be read is reported.
        if (options.stateFile && QFile::exists(*options.stateFile) &&
            !state.load(*options.stateFile)) {
            std::fprintf(stderr,
                         "olvane-devplatform: %s cannot be read; starting from the demo company\n",
                         qPrintable(*options.stateFile));
        }
        // The company's devices carry what their last check-ins said.
        for (const Registration& registration : state.registrations) {
            // Done after the load, as that replaces the registrations and assets looked up here.
            const auto last = state.checkIns->last(registration.record.id);
            for (PlatformAsset& asset : state.company.assets) {
                if (last && registration.record.assetId == asset.id) {
                    applyCheckIn(asset, last->body);
                }
            }
        }
    }
    int port = 0;
    if (options.port != 0) {
        // Binding happens here and not on the server thread, so a port already in use comes back
        // to the caller as a failure.
        port = state.server.bind_to_port("127.0.0.1", options.port) ? options.port : -1;
    } else {
        // Lets the system choose a free port; the number is what the caller gets back.
        port = state.server.bind_to_any_port("127.0.0.1");
    }
    if (port <= 0) {
        return Result<quint16>::failure(u"listen"_s,
                                        u"The platform API could not listen on 127.0.0.1"_s);
    }
    // Set before the thread starts, so a handler that builds an upload address finds the right
    // port.
    state.port = quint16(port);
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // Returns only once the server is running, so the caller can send requests at once and a
    // `stop` that follows directly has a running server to stop.
    while (!state.server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return state.port;
}

// Does nothing when the platform was not started or has already stopped. It must be called without
// the state's lock: the thread ends only after the requests under way, and they need that lock.
void DevPlatform::stop()
{
    if (m_state->thread.joinable()) {
        m_state->server.stop();
        m_state->thread.join();
    }
}

// 0 until a `start` has succeeded; the number stays after `stop`.
quint16 DevPlatform::port() const
{
    return m_state->port;
}

QString DevPlatform::baseURL() const
{
    return u"http://127.0.0.1:"_s + QString::number(m_state->port);
}

// Approves without waiting for the delay, which also covers an administrator's own computer and a
// negative delay. Seeded registrations stay as they are, for an administrator to decide.
void DevPlatform::approveWaitingDevices()
{
    std::lock_guard lock(m_state->mutex);
    for (Registration& registration : m_state->registrations) {
        if (registration.madeHere) {
            m_state->approve(registration);
        }
    }
    // No request is behind this change, so no handler would save it.
    m_state->save();
}

// Returns a copy made under the lock, so the caller can read it while requests go on adding
// reports.
std::vector<DevPlatform::Received> DevPlatform::deviceReports() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->reports;
}

// Nothing when the keeper has no check-in from this device. `deviceId` is the registration's id
// and not the asset's.
std::optional<nlohmann::json> DevPlatform::lastCheckIn(const QString& deviceId) const
{
    std::lock_guard lock(m_state->mutex);
    const auto last = m_state->checkIns->last(deviceId);
    if (!last) {
        return std::nullopt;
    }
    return last->body;
}

// Includes the uploads read back from the state file, which come before those of this run.
std::vector<DevPlatform::Received> DevPlatform::complianceBatches() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->compliance;
}

// One entry for each idempotency key, from this run only: repeats are not added, and a restart
// begins with an empty list.
std::vector<nlohmann::json> DevPlatform::appEvents() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->appEvents;
}

// Counts every answer, errors included, and can be read without the lock.
qint64 DevPlatform::requestsAnswered() const
{
    return m_state->answered.load();
}

// Asks the survey keeper directly, without the state's lock. The survey routes identify a device
// by its registration id.
std::optional<nlohmann::json> DevPlatform::managementSurvey(const QString& deviceId) const
{
    return m_state->surveys->survey(deviceId);
}

// Shows the records as they stand, without approving those whose wait is over; such a one stays
// pending until a request looks.
std::vector<PlatformRegisteredDevice> DevPlatform::registrations() const
{
    std::lock_guard lock(m_state->mutex);
    std::vector<PlatformRegisteredDevice> records;
    for (const Registration& registration : m_state->registrations) {
        records.push_back(registration.record);
    }
    return records;
}

} // namespace olvane::devplatform
