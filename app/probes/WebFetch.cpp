// WebFetch: libcurl easy transfers with verification on, timings and libcurl's errors mapped.
#include "app/probes/WebFetch.h"

#include "os/LoopbackHost.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <type_traits>

using namespace Qt::StringLiterals;

namespace olvane {
namespace {

// OpenSSL's verification results for a certificate outside its validity dates.
constexpr long kCertNotYetValid = 9;
constexpr long kCertHasExpired = 10;
// One redirect beyond these ten ends the transfer with an error that errorKindFor() has no case
// for, so it comes out as "other".
constexpr long kMaxRedirects = 10;

/// libcurl, opened at the first transfer rather than at start: with its TLS, LDAP, SSH and
/// Kerberos libraries it would add some thirty libraries to every start of the app, which a
/// timed check may never need.
struct Curl
{
    // The pointer types come from curl's own header through decltype, which needs no link to the
    // library. library() hands the table out only when all six are filled, so callers need no
    // check per function.
    decltype(&curl_global_init) globalInit = nullptr;
    decltype(&curl_easy_init) easyInit = nullptr;
    decltype(&curl_easy_setopt) setopt = nullptr;
    decltype(&curl_easy_perform) perform = nullptr;
    decltype(&curl_easy_getinfo) getinfo = nullptr;
    decltype(&curl_easy_cleanup) cleanup = nullptr;

    /// Null when the library cannot be opened (then no transfer starts).
    static const Curl* library()
    {
        // The static initialiser runs once, and threads arriving meanwhile wait for it, so
        // curl_global_init cannot race with a transfer. A failure is remembered too: once null, it
        // stays null until the process ends.
        static const Curl* const opened = []() -> const Curl* {
            // Kept open for the process's life, as a linked library would be.
            void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) {
                return nullptr;
            }
            static Curl curl;
            // Stores the looked-up address with the pointer's own type and tells whether it was
            // found. The chain below stops at the first missing name.
            const auto symbol = [handle](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    dlsym(handle, name));
                return function != nullptr;
            };
            if (!symbol(curl.globalInit, "curl_global_init") ||
                !symbol(curl.easyInit, "curl_easy_init") ||
                !symbol(curl.setopt, "curl_easy_setopt") ||
                !symbol(curl.perform, "curl_easy_perform") ||
                !symbol(curl.getinfo, "curl_easy_getinfo") ||
                !symbol(curl.cleanup, "curl_easy_cleanup")) {
                return nullptr;
            }
            curl.globalInit(CURL_GLOBAL_DEFAULT);
            return &curl;
        }();
        return opened;
    }
};

// What the callbacks share with run(). It lives on run()'s stack, and `cancel` must be set before
// the transfer starts because checkCancelled() dereferences it unchecked.
struct Exchange
{
    const CancellationToken* cancel = nullptr;
    std::optional<QByteArray> dateHeader;
};

// Claiming the full size tells libcurl the bytes were consumed; any smaller number would abort the
// transfer with a write error.
size_t dropBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// libcurl passes one header line per call without a terminating zero, so the length must come from
// the sizes. Trimming removes the line ending. As with the body, the full size has to be returned.
size_t collectHeader(char* data, size_t size, size_t count, void* context)
{
    auto* exchange = static_cast<Exchange*>(context);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (after a redirect or an interim 1xx): its own headers count.
        exchange->dateHeader.reset();
    } else if (line.size() > 5 && line.first(5).compare("date:", Qt::CaseInsensitive) == 0) {
        // "date:" is five characters, so a header with no value trims to exactly five, fails the
        // size test and leaves the field absent.
        exchange->dateHeader = line.mid(5).trimmed();
    }
    return size * count;
}

// Called repeatedly during the transfer; a non-zero return makes libcurl abort, which run() then
// reports as "other".
int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* exchange = static_cast<Exchange*>(context);
    return exchange->cancel->isCancelled() ? 1 : 0;
}

// Rounds halves up: 1499 microseconds give 1 ms and 1500 give 2 ms. Negative input is timeInfo()'s
// failure mark and becomes absent.
std::optional<std::int64_t> roundedMs(curl_off_t microseconds)
{
    if (microseconds < 0) {
        return std::nullopt;
    }
    return (std::int64_t(microseconds) + 500) / 1000;
}

// Returns -1 on failure because 0 is a real answer: libcurl reports it for a phase that did not
// happen, such as TLS on plain http.
curl_off_t timeInfo(const Curl& lib, CURL* curl, CURLINFO info)
{
    curl_off_t value = 0;
    if (lib.getinfo(curl, info, &value) != CURLE_OK) {
        return -1;
    }
    return value;
}

} // namespace

// Refuses unsuitable schemes before the library is even loaded, then sets up one handle, performs
// the transfer and fills either the response fields or `errorKind`. After the handle exists there
// is a single way out, so the cleanup at the end is always reached.
FetchOutcome WebFetch::run(const QUrl& url, Method method, Duration timeout,
                           const CancellationToken& cancel, const Options& options)
{
    FetchOutcome outcome;
    const QString scheme = url.scheme().toLower();
    const bool plainLoopback = scheme == u"http"_s && isLoopbackHost(url.host());
    if (scheme == u"http"_s && !plainLoopback) {
        outcome.errorKind = u"ats"_s;
        return outcome;
    }
    if (scheme != u"https"_s && !plainLoopback) {
        outcome.errorKind = u"other"_s;
        return outcome;
    }
    const Curl* lib = Curl::library();
    CURL* curl = lib != nullptr ? lib->easyInit() : nullptr;
    if (curl == nullptr) {
        outcome.errorKind = u"other"_s;
        return outcome;
    }

    Exchange exchange;
    exchange.cancel = &cancel;
    const QByteArray address = url.toEncoded();
    const QByteArray caFile = options.caFile.toLocal8Bit();
    // At least 1, because libcurl takes 0 as no limit for the whole transfer; a zero or negative
    // timeout must expire quickly instead.
    const long limitMs = long(std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()));

    lib->setopt(curl, CURLOPT_URL, address.constData());
    lib->setopt(curl, CURLOPT_PROTOCOLS_STR, plainLoopback ? "http,https" : "https");
    lib->setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    lib->setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Redirects are held to the same list as the first address, so an https fetch sent on to http
    // fails instead of continuing unencrypted.
    lib->setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, plainLoopback ? "http,https" : "https");
    lib->setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes libcurl match the certificate against the host name, which the chain check above
    // does not do.
    lib->setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The directory is cleared as well; otherwise its certificates would still be accepted beside
    // those in the given file.
    if (!caFile.isEmpty()) {
        lib->setopt(curl, CURLOPT_CAINFO, caFile.constData());
        lib->setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    lib->setopt(curl, CURLOPT_TIMEOUT_MS, limitMs);
    lib->setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limitMs);
    // Keeps libcurl from using signals for timeouts, which would be unsafe on a worker thread of a
    // process with other threads.
    lib->setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    lib->setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    // Without this option libcurl sends a GET, so Method::get needs no branch.
    if (method == Method::head) {
        lib->setopt(curl, CURLOPT_NOBODY, 1L);
    }
    lib->setopt(curl, CURLOPT_WRITEFUNCTION, dropBody);
    lib->setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    lib->setopt(curl, CURLOPT_HEADERDATA, &exchange);
    // libcurl calls the progress function only while this is 0; leaving the default would make
    // cancellation ineffective.
    lib->setopt(curl, CURLOPT_NOPROGRESS, 0L);
    lib->setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    lib->setopt(curl, CURLOPT_XFERINFODATA, &exchange);

    // Blocks until the transfer ends. The callbacks run on this same thread inside the call, so
    // `exchange` needs no lock.
    const CURLcode code = lib->perform(curl);
    if (code == CURLE_OK) {
        long status = 0;
        lib->getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        outcome.responded = true;
        outcome.status = status;
        outcome.dateHeader = exchange.dateHeader;
        long connects = 0;
        lib->getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
        // These times all count from the start of the transfer, so a phase is the difference of
        // two. With lookup 20 ms, connected 50 ms and secured 110 ms, connectMs is 90 and tlsMs is
        // 60, which is already contained in the 90.
        const curl_off_t lookup = timeInfo(*lib, curl, CURLINFO_NAMELOOKUP_TIME_T);
        const curl_off_t connected = timeInfo(*lib, curl, CURLINFO_CONNECT_TIME_T);
        const curl_off_t secured = timeInfo(*lib, curl, CURLINFO_APPCONNECT_TIME_T);
        const curl_off_t requested = timeInfo(*lib, curl, CURLINFO_PRETRANSFER_TIME_T);
        const curl_off_t firstByte = timeInfo(*lib, curl, CURLINFO_STARTTRANSFER_TIME_T);
        if (connects > 0 && lookup >= 0 && connected > 0) {
            // The connection phase ends once its handshakes are done, TLS included.
            const curl_off_t end = secured > 0 ? secured : connected;
            outcome.connectMs = roundedMs(end - lookup);
            if (secured > 0) {
                outcome.tlsMs = roundedMs(secured - connected);
            }
        }
        // From the moment the request could be sent to the first byte of the reply; it stays
        // absent if either mark is missing or out of order.
        if (requested > 0 && firstByte >= requested) {
            outcome.serverMs = roundedMs(firstByte - requested);
        }
    } else {
        // Both values belong to the handle and must be read before cleanup. They split codes that
        // are too coarse alone: the verification result for certificates, the system error for
        // failed connections.
        long verifyResult = 0;
        long osError = 0;
        lib->getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        lib->getinfo(curl, CURLINFO_OS_ERRNO, &osError);
        outcome.errorKind = errorKindFor(int(code), verifyResult, osError);
    }
    lib->cleanup(curl);
    return outcome;
}

QString WebFetch::errorKindFor(int curlCode, long verifyResult, long osError)
{
    switch (CURLcode(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT:
        return u"timedOut"_s;
    case CURLE_COULDNT_RESOLVE_HOST:
        return u"cannotFindHost"_s;
    case CURLE_COULDNT_CONNECT:
        // Only a network that is down or unreachable counts as having no internet; a refused
        // connection, for example, blames the host.
        return osError == ENETUNREACH || osError == ENETDOWN ? u"notConnectedToInternet"_s
                                                             : u"cannotConnectToHost"_s;
    // The connection existed but broke off before a complete reply arrived.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
        return u"networkConnectionLost"_s;
    case CURLE_PEER_FAILED_VERIFICATION:
        // Dates are told apart from every other certificate fault.
        return verifyResult == kCertHasExpired || verifyResult == kCertNotYetValid ? u"certDate"_s
                                                                                   : u"tlsFailed"_s;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return u"tlsFailed"_s;
    default:
        return u"other"_s;
    }
}

} // namespace olvane
