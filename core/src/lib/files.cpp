/*
 * Keeps folders private to the user, replaces files in one step and remembers which files were
 * exported. write_file_atomic only picks a random temporary name; write_file_through does the work
 * in a fixed order: create, write, sync, close, rename. The export record is a set of canonical
 * paths shared under a mutex, held in memory and gone when the process ends. Failures of the calls
 * that return std::expected carry a text naming the target path.
 */
#include "lib/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <sodium.h>

namespace kelvor {

std::expected<std::filesystem::path, std::string> ensure_private_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error is dropped on purpose: if the parents are missing, mkdir fails next and reports
    // why. Only the last folder is made with 0700.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("{} : {}", dir.string(), std::strerror(errno)));
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test instead of
    // passing as its target.
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(fmt::format("{} : {}", dir.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{} : dossier privé invalide", dir.string()));
    if (st.st_uid != ::geteuid()) return std::unexpected(fmt::format("{} : dossier d'un autre utilisateur", dir.string()));
    // For 0755 the mask leaves 055, so the mode is reset to 0700; a folder already closed to
    // others is not touched.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(fmt::format("{} : {}", dir.string(), std::strerror(errno)));
    }
    return dir;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   unsigned mode) {
    unsigned char random[6];
    randombytes_buf(random, sizeof random);
    std::string suffix;
    for (unsigned char b : random) suffix += fmt::format("{:02x}", b);
    std::filesystem::path tmp = path;
    // Appending to the full path keeps the temporary file in the target's folder, as rename cannot
    // cross file systems.
    tmp += ".tmp-" + suffix;
    return write_file_through(path, tmp, bytes, mode);
}

std::expected<void, std::string> write_file_through(const std::filesystem::path& path,
                                                    const std::filesystem::path& tmp, std::string_view bytes,
                                                    unsigned mode) {
    // O_EXCL makes an existing name an error. This early return removes nothing, since that file
    // is not ours.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(fmt::format("{} : {}", path.string(), std::strerror(errno)));
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close and unlink, which may overwrite errno.
            std::string error = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(fmt::format("{} : {}", path.string(), error));
        }
        // write may take fewer bytes than asked; the loop goes on from there.
        written += static_cast<size_t>(n);
    }
    // The descriptor is closed whichever step fails; the first failure is the one reported.
    int synced = ::fsync(fd);
    int sync_error = errno;
    int closed = ::close(fd);
    if (synced != 0 || closed != 0) {
        std::string error = std::strerror(synced != 0 ? sync_error : errno);
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("{} : {}", path.string(), error));
    }
    // Replaces the target in one step: a reader opening path finds the old file or the complete
    // new one.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string error = std::strerror(errno);
        ::unlink(tmp.c_str());
        return std::unexpected(fmt::format("{} : {}", path.string(), error));
    }
    return {};
}

namespace {
std::mutex exported_mutex;
std::set<std::filesystem::path>& exported() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto* files = new std::set<std::filesystem::path>();
    return *files;
}
}  // namespace

void remember_exported_file(const std::filesystem::path& path) {
    std::error_code ec;
    // canonical needs an existing file, so call this after the file is written; otherwise nothing
    // is recorded.
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return;
    std::lock_guard lock(exported_mutex);
    exported().insert(canonical);
}

bool is_exported_file(const std::filesystem::path& path) {
    std::error_code ec;
    // Resolved the same way as when recorded, so another spelling or a link to the same file
    // matches; a deleted file does not.
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return false;
    std::lock_guard lock(exported_mutex);
    return exported().contains(canonical);
}

void keep_folder_private(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    // Checking and changing through one descriptor ensures both concern the same folder. The mask
    // 07700 keeps the owner and special bits: 02755 becomes 02700.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077))
        (void)::fchmod(fd, info.st_mode & 07700);
    ::close(fd);
}

}  // namespace kelvor
