#include "household/folder_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvor {

namespace {
std::string system_error_text(int error) {
    std::error_code code(error, std::generic_category());
    return code.message() + " (os error " + std::to_string(error) + ")";
}
}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, size_t max_bytes) {
    struct stat st {};
    // Checked before opening, so that nothing but a regular file is ever opened (opening a device can
    // act on it, opening a FIFO can wait for a writer).
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The entry may have been swapped in between: the open file itself must be regular and small enough.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    content.resize(static_cast<size_t>(st.st_size));
    size_t have = 0;
    while (true) {
        if (have == content.size()) {
            // The file grew while being read: read on, within the bound.
            if (content.size() > max_bytes) break;
            content.resize(std::min(max_bytes + 1, std::max<size_t>(content.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd, content.data() + have, content.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    if (have > max_bytes) return std::nullopt;
    content.resize(have);
    return content;
}

std::expected<std::vector<std::string>, std::string> list_folder(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int error = errno;
        ::close(fd);
        return std::unexpected(system_error_text(error));
    }
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) break;  // an entry that cannot be read ends nothing but itself
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

std::expected<void, std::string> create_file_exclusive(const std::filesystem::path& path, std::string_view bytes) {
    // A leftover (or a planted link) is removed, never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error_text(errno));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    auto fail = [&](int error) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(path.c_str());
        return std::unexpected(system_error_text(error));
    };
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        return std::unexpected(system_error_text(error));
    }
    return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                              std::string_view bytes) {
    if (auto created = create_file_exclusive(temporary, bytes); !created) return created;
    if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(system_error_text(errno));
    // The rename itself reaches the disk with the folder.
    int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

bool is_regular_file_no_follow(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace kelvor
