/*
 * Reads release descriptions and files from a folder tree, and orders version texts. Names are
 * checked before they become part of a path; then a file is opened, confirmed as regular through
 * its descriptor and read up to a size limit. A channel's JSON is validated as a whole and kept in
 * a process-wide cache, under a mutex, for as long as the file's inode, modification time and size
 * stay the same. A file that cannot be opened counts as missing, which for a channel means "no
 * release" and not an error.
 */
#include "releases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "lib/json.h"

namespace kelvor::service {
namespace {

// Bounds both the read and the JSON parser.
constexpr std::size_t kChannelFileBytes = 256 * 1024;
constexpr std::size_t kSmallFileBytes = 64 * 1024;

struct ParsedVersion {
    std::vector<std::uint64_t> numbers;
    std::string pre;  // after "-", empty when none
};

// Splits "1.2.0-beta+5" into the numbers 1, 2, 0 and the pre-release "beta"; the part after "+" is
// checked for its characters and then dropped. Returns nothing for text that does not fit.
std::optional<ParsedVersion> parse_version(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    std::string_view core = text.substr(0, text.find_first_of("-+"));
    std::string_view rest = text.substr(core.size());
    ParsedVersion parsed;
    if (!rest.empty() && rest.front() == '-') {
        // Takes what lies between "-" and "+": in "-beta+7" the "+" is at 5, so 4 characters are
        // kept.
        std::string_view pre = rest.substr(1, rest.find('+') == std::string_view::npos ? std::string_view::npos : rest.find('+') - 1);
        if (pre.empty()) return std::nullopt;
        parsed.pre = std::string(pre);
    }
    for (char c : rest) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+') return std::nullopt;
    }
    std::size_t start = 0;
    while (true) {
        std::size_t dot = core.find('.', start);
        std::string_view part = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part refuses "1..2" and "1.". At most nine digits keep the value below
        // 1000000000, so the sum cannot overflow.
        if (part.empty() || part.size() > 9) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        parsed.numbers.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parsed.numbers.size() > 4) return std::nullopt;
    return parsed;
}

// Leaves the descriptor open for the caller to close. A file of exactly the limit passes; on
// false, out may hold a part of the text.
bool read_bounded(int fd, std::size_t limit, std::string& out) {
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) return true;
        // Counts the bytes really read, so a file that grows after its size was taken is still
        // held to the limit.
        if (out.size() + static_cast<std::size_t>(n) > limit) return false;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Opens a regular file without following a link at its last component.
std::expected<std::pair<int, struct stat>, std::string> open_regular(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Any failed open gives this text, a link refused by O_NOFOLLOW included. release() compares
    // against it, so the two must change together.
    if (fd < 0) return std::unexpected(std::string("missing"));
    struct stat info{};
    // Asks the open descriptor and not the path, so the file examined is the very one that will be
    // read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("not a regular file"));
    }
    // Reads of a regular file do not block; the flag only kept the open from waiting on a pipe.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The descriptor now belongs to the caller, who must close it.
    return std::pair{fd, info};
}

// A parsed release with the three marks that must all match the file for it to be reused.
struct CachedRelease {
    ino_t inode = 0;
    std::int64_t mtime_ns = -1;
    std::int64_t size = -1;
    Release release;
};
std::mutex g_cache_mutex;
// Keyed by full path and shared by all ReleaseFolder objects; touch it only with g_cache_mutex
// held.
std::map<std::string, CachedRelease> g_cache;

}  // namespace

// Gives -1, 0 or 1, or nothing if either text is not a version. Numbers compare by value and
// absent ones count as 0, so 1.10 comes after 1.9, and 1.2 equals 1.2.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto left = parse_version(a);
    auto right = parse_version(b);
    if (!left || !right) return std::nullopt;
    std::size_t count = std::max(left->numbers.size(), right->numbers.size());
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t x = i < left->numbers.size() ? left->numbers[i] : 0;
        std::uint64_t y = i < right->numbers.size() ? right->numbers[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    // With equal numbers, a version without a pre-release part is the newer: 1.0-beta comes before
    // 1.0. Two such parts compare as plain text, so "rc10" comes before "rc9".
    if (left->pre.empty() != right->pre.empty()) return left->pre.empty() ? 1 : -1;
    if (left->pre != right->pre) return left->pre < right->pre ? -1 : 1;
    return 0;
}

bool is_version(std::string_view text) { return parse_version(text).has_value(); }

// With no slash and no leading dot, a name can be neither ".." nor a longer path, so it stays a
// single component when joined to a folder.
bool is_release_file_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

bool is_channel_name(std::string_view name) {
    return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// An empty optional means there is no such release; an error means the file exists but cannot be
// used.
std::expected<std::optional<Release>, std::string> ReleaseFolder::release(std::string_view app,
                                                                          std::string_view channel) const {
    if (!is_channel_name(channel) || !is_channel_name(app)) return std::optional<Release>();
    auto path = root_ / std::string(app) / (std::string(channel) + ".json");
    auto opened = open_regular(path);
    if (!opened) {
        if (opened.error() == "missing") return std::optional<Release>();
        return std::unexpected(path.string() + ": " + opened.error());
    }
    auto [fd, info] = *opened;
    std::int64_t mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    {
        // Held only for the lookup, not while reading and parsing. Two threads may thus parse the
        // same file at once, and the later one's entry stays.
        std::lock_guard lock(g_cache_mutex);
        auto found = g_cache.find(path.string());
        if (found != g_cache.end() && found->second.inode == info.st_ino && found->second.mtime_ns == mtime_ns &&
            found->second.size == info.st_size) {
            ::close(fd);
            return std::optional<Release>(found->second.release);
        }
    }
    std::string text;
    bool read = read_bounded(fd, kChannelFileBytes, text);
    ::close(fd);
    if (!read) return std::unexpected(path.string() + ": unreadable or larger than 256 KiB");
    auto json = read_json(text, JsonLimits{.max_depth = 8, .max_bytes = kChannelFileBytes, .refuse_duplicate_keys = true});
    if (!json) return std::unexpected(path.string() + ": " + json.error().detail);
    const Json& doc = *json;
    auto bad = [&](const std::string& why) { return std::unexpected(path.string() + ": " + why); };
    if (!doc.is_object()) return bad("not an object");
    Release release;
    if (!doc.contains("version") || !doc["version"].is_string() || !is_version(doc["version"].get<std::string>())) {
        return bad("\"version\" must be a version text");
    }
    release.version = doc["version"].get<std::string>();
    // Both are optional: absent or null is skipped, but any other type refuses the file.
    for (const char* key : {"notes", "pub_date"}) {
        if (!doc.contains(key) || doc[key].is_null()) continue;
        if (!doc[key].is_string()) return bad(std::string("\"") + key + "\" must be a text");
        (std::string_view(key) == "notes" ? release.notes : release.pub_date) = doc[key].get<std::string>();
    }
    if (!doc.contains("platforms") || !doc["platforms"].is_object()) return bad("\"platforms\" must be an object");
    // One bad platform refuses the whole release. An empty object is accepted and gives a release
    // without targets.
    for (const auto& [platform, target] : doc["platforms"].items()) {
        if (!target.is_object() || !target.contains("file") || !target["file"].is_string() ||
            !is_release_file_name(target["file"].get<std::string>())) {
            return bad("platform " + platform + " needs a \"file\" name");
        }
        release.targets.push_back(ReleaseTarget{platform, target["file"].get<std::string>()});
    }
    std::lock_guard lock(g_cache_mutex);
    // The marks were taken before the read, so a later change to the file makes them differ and
    // the next call reads it again. Only fully valid releases get here; a faulty file is read anew
    // each time.
    g_cache[path.string()] = CachedRelease{info.st_ino, mtime_ns, static_cast<std::int64_t>(info.st_size), release};
    return std::optional<Release>(std::move(release));
}

// Shares open_file()'s name checks, and closes the descriptor before looking at whether the read
// succeeded.
std::expected<std::string, std::string> ReleaseFolder::read_small_file(std::string_view app, std::string_view name) const {
    auto opened = open_file(app, name);
    if (!opened) return std::unexpected(opened.error());
    std::string text;
    bool read = read_bounded(opened->first, kSmallFileBytes, text);
    ::close(opened->first);
    if (!read) return std::unexpected(std::string(name) + ": unreadable or too large");
    return text;
}

// On success the caller owns the descriptor. The size is the one seen at opening. A refused name
// gives the same "missing" as a file that cannot be opened.
std::expected<std::pair<int, std::uint64_t>, std::string> ReleaseFolder::open_file(std::string_view app,
                                                                                  std::string_view name) const {
    if (!is_channel_name(app) || !is_release_file_name(name)) return std::unexpected(std::string("missing"));
    auto opened = open_regular(root_ / std::string(app) / "files" / std::string(name));
    if (!opened) return std::unexpected(opened.error());
    return std::pair{opened->first, static_cast<std::uint64_t>(opened->second.st_size)};
}

}  // namespace kelvor::service
