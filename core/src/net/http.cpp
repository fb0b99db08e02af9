/*
 * Sends HTTPS requests through libcurl and turns each outcome into a response, a status failure or
 * a transport failure. CurlAgent::send borrows an idle easy handle, sets the options for one
 * request, and runs it in the calling thread while the callbacks fill a Transfer on the stack. The
 * handle is reset and returned to the pool before the outcome is judged. Concurrent calls share
 * the handle pool, the DNS and TLS session caches and, in test builds, the extra CA text, each
 * behind a mutex. http_agent gives access to the one agent, and http_outcome turns a result into a
 * response or a text.
 */
#include "net/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "build_config.h"

namespace kelvor {
namespace {

constexpr long kConnectTimeoutSeconds = 10;
constexpr long kSilenceSeconds = 30;  // "no data for 30 s": below 1 byte/s for 30 s ends the request
constexpr long kMaxRedirects = 5;
constexpr std::size_t kPieceBytes = 64 * 1024;
// Bounds the idle handles only; more than eight requests can run at once, and the surplus handles
// are closed when they come back.
constexpr std::size_t kIdleHandlesKept = 8;
// The Debian ca-certificates bundle, the store libcurl uses by default on this system.
constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// libcurl hands over header lines with their line ending, so CR and LF are stripped along with
// blanks.
std::string trim(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

// Content-Length as an unsigned decimal (an optional leading "+"); anything else, or a value that does
// not fit in 64 bits, gives 0.
std::uint64_t parse_content_length(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        unsigned digit = static_cast<unsigned>(c - '0');
        // Tests for overflow before multiplying: 18446744073709551615 is still accepted, since its
        // last step compares 1844674407370955161 with an equal limit, while a final 6 lowers the
        // limit by one and gives 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

#ifdef KELVOR_TEST_HOOKS
std::mutex g_extra_ca_mutex;
std::string g_extra_ca_pem;  // system bundle followed by the test CA, or empty

std::string read_whole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The system bundle comes first because a CA blob takes the place of the default store; with the
// extra CA alone, ordinary certificates would fail. An empty or unreadable file clears whatever
// was set before. The files are read before the lock is taken, so running requests do not wait on
// the disk.
void load_extra_ca(const std::string& ca_file) {
    std::string extra = read_whole(ca_file);
    std::string pem;
    if (!extra.empty()) {
        pem = read_whole(kSystemCaBundle);
        if (!pem.empty() && pem.back() != '\n') pem += '\n';
        pem += extra;
    }
    std::lock_guard lock(g_extra_ca_mutex);
    g_extra_ca_pem = std::move(pem);
}

std::string extra_ca_pem() {
    std::lock_guard lock(g_extra_ca_mutex);
    return g_extra_ca_pem;
}
#endif

// What one transfer collects from libcurl's callbacks.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpHeaders headers;
    std::string body;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    bool total_known = false;
    bool too_large = false;
    std::size_t max_body = 0;
    std::size_t upload_offset = 0;
    std::size_t header_bytes = 0;
};

constexpr std::size_t kMaxHeaderBytes = 256 * 1024;  // all header lines of all hops of one request

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    transfer->header_bytes += line.size();
    // A return value other than the line's length makes libcurl abort. header_bytes is not reset
    // at a new status line, so a chain of redirects cannot start the count afresh.
    if (transfer->header_bytes > kMaxHeaderBytes) return 0;  // ends the transfer
    if (line.starts_with("HTTP/")) {
        // A new answer begins (a redirect hop or an interim 1xx): only the last one's headers are kept.
        transfer->headers.clear();
        transfer->total_known = false;
        transfer->total = 0;
        return line.size();
    }
    auto colon = line.find(':');
    // The blank line that closes a header block has no colon and lands here; it must still be
    // reported as consumed.
    if (colon == std::string_view::npos) return line.size();
    // Names are stored in lower case, which HttpResponse::header relies on. Repeated headers stay
    // as separate entries in order of arrival.
    transfer->headers.emplace_back(lower(trim(line.substr(0, colon))), trim(line.substr(colon + 1)));
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t length = size * count;
    const HttpRequest& request = *transfer->request;
    if (request.on_body) {
        // The length is looked up at the first body data, when the headers of the current answer
        // are complete. total stays 0 when the length is absent or unreadable, so the callback
        // must not take 0 for an empty body.
        if (!transfer->total_known) {
            transfer->total_known = true;
            for (const auto& [name, value] : transfer->headers) {
                if (name == "content-length") transfer->total = parse_content_length(value);
            }
        }
        std::size_t offset = 0;
        while (offset < length) {
            // The callback gets at most kPieceBytes at a time: 70000 bytes would arrive as 65536
            // and then 4464. received already includes the piece being handed over.
            std::size_t piece = std::min(kPieceBytes, length - offset);
            transfer->received += piece;
            if (!request.on_body(std::string_view(data + offset, piece), transfer->received, transfer->total)) {
                // A false from the callback ends the transfer, and send then reports a transport
                // failure with libcurl's write error.
                return CURL_WRITEFUNC_ERROR;
            }
            offset += piece;
        }
        return length;
    }
    // Checked before appending, so body never exceeds max_body; a body of exactly that size is
    // accepted. The limit applies only to bodies collected here, not to those streamed to the
    // request's callback. The flag lets send tell this stop from other write errors.
    if (transfer->body.size() + length > transfer->max_body) {
        transfer->too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer->body.append(data, length);
    return length;
}

std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::string& body = transfer->request->body;
    // upload_offset never exceeds the body's size (on_seek refuses anything beyond it), so the
    // subtraction cannot wrap. Once everything is sent the length is 0, which libcurl takes as the
    // end of the body.
    std::size_t length = std::min(size * count, body.size() - transfer->upload_offset);
    std::copy_n(body.data() + transfer->upload_offset, length, buffer);
    transfer->upload_offset += length;
    return length;
}

// A redirected or retried upload starts the body again from the beginning.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > transfer->request->body.size()) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer->upload_offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl's easy handles each keep their own connection cache; the agent keeps a few idle ones and
// hands one to each request, so that sequential requests reuse a connection while concurrent requests
// each get their own handle. Name lookups and TLS sessions are shared between all handles.
class CurlAgent final : public HttpClient {
public:
    CurlAgent() {
        // Global setup has to precede the other libcurl calls; http_agent builds the agent once,
        // under the guard of a local static.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        // Handles in different threads use the share at the same time, so the lock functions are
        // set before any handle is attached. They receive this object's address, so the agent must
        // not move.
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlAgent::lock_share);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlAgent::unlock_share);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        user_agent_ = std::string(build::PRODUCT_NAME) + "/" + app_version();
#ifdef KELVOR_TEST_HOOKS
        if (const char* ca = std::getenv("KELVOR_TEST_CA_FILE"); ca && *ca) load_extra_ca(ca);
#endif
    }

    HttpResult send(const HttpRequest& request) override {
        // A return that skips give_back, such as the out-of-memory one below, lets the unique_ptr
        // close the handle instead of pooling it.
        EasyHandle handle = take_handle();
        if (!handle) return HttpTransportFailure{"could not create a transfer"};
        CURL* curl = handle.get();
        Transfer transfer;
        transfer.request = &request;
        transfer.max_body = request.max_body_bytes;
        char error[CURL_ERROR_SIZE] = {};

        std::unique_ptr<curl_slist, SlistDeleter> headers;
        for (const auto& [name, value] : request.headers) {
            // A line break in a header would start a header (or a request) of its own.
            if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                give_back(std::move(handle));
                return HttpTransportFailure{"invalid header " + name};
            }
            // libcurl's notation for a header with an empty value is "Name;"; with "Name:" it
            // would leave the header out.
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (!grown) return HttpTransportFailure{"out of memory"};
            // Appending normally returns the same list head, so the old pointer is released first;
            // reset alone would free the list that grown points to. On failure the old list is
            // untouched and still owned.
            headers.release();
            headers.reset(grown);
        }
        // An empty body is sent as such, not as a chunked stream.
        if (request.method == "PUT" || request.method == "POST") {
            // Nothing after the colon removes the header, so libcurl does not send "Expect:
            // 100-continue" and wait for an interim answer before the body. If the append fails,
            // the request goes on without this.
            curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
            if (grown) {
                headers.release();
                headers.reset(grown);
            }
        }

        curl_easy_setopt(curl, CURLOPT_SHARE, share_);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
        // Keeps libcurl from using signals for timeouts, which does not work with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kSilenceSeconds);
        // 0 means no overall limit: a long download may run on as long as the connect and silence
        // limits are met.
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.overall_timeout ? static_cast<long>(request.overall_timeout->count()) : 0L);
        // A request that carries a secret follows no redirect, so the secret stays with its origin.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.secret_headers ? 0L : 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kPieceBytes));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
        // Neither takes a pooled connection nor leaves one behind for the next request.
        if (request.fresh_connection) {
            curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        }
#ifdef KELVOR_TEST_HOOKS
        std::string extra = extra_ca_pem();
        // The blob is not copied, so extra must stay alive until the transfer is over and the
        // handle has been reset.
        curl_blob ca_blob{extra.data(), extra.size(), CURL_BLOB_NOCOPY};
        if (!extra.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca_blob);
#endif

        if (request.method == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &on_upload);
            curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &on_seek);
            curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
            // The known size, 0 included, lets libcurl announce the body's length.
            curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else if (request.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            // libcurl keeps this pointer without copying, so the caller's body must stay unchanged
            // until send returns. The explicit size allows zero bytes inside the body.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        } else if (request.method == "DELETE") {
            // Replaces only the method word; the body, if there is one, travels through the POST
            // options.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
            if (!request.body.empty()) {
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            }
        } else {
            give_back(std::move(handle));
            return HttpTransportFailure{"unsupported method " + request.method};
        }

        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        // Read before give_back, after which another thread may already be using the handle.
        // status stays 0 when no answer came.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The share and the header list die with this call: detach them before the handle is kept.
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        give_back(std::move(handle));

        if (code != CURLE_OK) {
            if (transfer.too_large) return HttpTransportFailure{"response body larger than allowed"};
            // The error buffer belongs to this call, so it is still readable after the handle is
            // gone. It was zeroed at the start, so an empty one means libcurl left no detail and
            // the general text for the code is used.
            std::string reason = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
            return HttpTransportFailure{std::move(reason)};
        }
        // With secret headers no redirect was followed, so a 3xx is a failure here. Other requests
        // can still end on one such as 304, which is returned as an ordinary response.
        if (status >= 400 || (request.secret_headers && status >= 300 && status < 400)) {
            return HttpStatusFailure{status};
        }
        HttpResponse response;
        response.status = status;
        response.headers = std::move(transfer.headers);
        response.body = std::move(transfer.body);
        return response;
    }

private:
    EasyHandle take_handle() {
        {
            std::lock_guard lock(pool_mutex_);
            if (!idle_.empty()) {
                // The handle returned last is taken first, as its connections are the likeliest to
                // be still open. A new handle is created outside the lock and can be null, which
                // send checks.
                EasyHandle handle = std::move(idle_.back());
                idle_.pop_back();
                return handle;
            }
        }
        return EasyHandle(curl_easy_init());
    }

    void give_back(EasyHandle handle) {
        // A reset keeps the handle's live connections and caches but forgets every option of the request.
        curl_easy_reset(handle.get());
        std::lock_guard lock(pool_mutex_);
        // With eight already idle, the handle is destroyed on return and its connections close.
        if (idle_.size() < kIdleHandlesKept) idle_.push_back(std::move(handle));
    }

    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlAgent*>(user)->share_locks_[index(data)].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlAgent*>(user)->share_locks_[index(data)].unlock();
    }
    // Locking and unlocking both go through this mapping, so they reach the same mutex; a value
    // outside the array falls back to slot 0.
    static std::size_t index(curl_lock_data data) {
        auto value = static_cast<std::size_t>(data);
        return value < CURL_LOCK_DATA_LAST ? value : 0;
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks_;
    std::mutex pool_mutex_;
    std::vector<EasyHandle> idle_;
    std::string user_agent_;
};

}  // namespace

std::string app_version() { return std::string(build::APP_VERSION); }

// The comparison is exact, so a name with capitals finds nothing. With repeated headers the first
// one wins.
std::optional<std::string> HttpResponse::header(std::string_view lower_case_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_case_name) return value;
    }
    return std::nullopt;
}

// 0 stands for a missing or unreadable header as well as for a real length of 0.
std::uint64_t HttpResponse::content_length() const {
    auto value = header("content-length");
    return value ? parse_content_length(*value) : 0;
}

HttpClient& http_agent() {
    // Built once, by the first caller; never destroyed (threads may still use it at exit).
    static CurlAgent* agent = new CurlAgent();
    return *agent;
}

// A status failure names its number, as in "Le serveur a répondu 503". For a transport failure,
// libcurl's reason is dropped and the caller's offline_text takes its place.
std::expected<HttpResponse, std::string> http_outcome(HttpResult result, std::string_view offline_text) {
    if (auto* response = std::get_if<HttpResponse>(&result)) return std::move(*response);
    if (auto* failure = std::get_if<HttpStatusFailure>(&result)) {
        return std::unexpected(fmt::format("Le serveur a répondu {}", failure->status));
    }
    return std::unexpected(std::string(offline_text));
}

std::string service_base_url() {
#ifdef KELVOR_TEST_HOOKS
    if (const char* url = std::getenv("KELVOR_TEST_SERVICE_URL"); url && *url) {
        // Trailing slashes are removed from the override so that a path beginning with "/" can be
        // appended without doubling them; the built-in address is returned as it stands.
        std::string base(url);
        while (!base.empty() && base.back() == '/') base.pop_back();
        return base;
    }
#endif
    return std::string(build::SERVICE_URL);
}

// Replaces any extra CA set earlier and applies to requests whose options are set afterwards.
// Without the test hooks it does nothing.
void http_trust_extra_ca_for_tests([[maybe_unused]] const std::string& ca_file) {
#ifdef KELVOR_TEST_HOOKS
    load_extra_ca(ca_file);
#endif
}

}  // namespace kelvor
