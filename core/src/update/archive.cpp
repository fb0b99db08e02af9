#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace kelvor {
namespace {

struct ReaderDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(struct archive* a) const { archive_write_free(a); }
};

// A relative name whose components never climb: "a/b" yes; "/a", "../a", "a/../../b" no. "." parts and
// empty parts are skipped.
bool is_contained_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::size_t start = 0; start <= name.size();) {
        auto end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

// A symbolic link's target stays within the tree whatever links were or will be extracted beside it.
// ".." is taken only at the start of the target, where it climbs the real folders the link itself is
// written in (libarchive refuses to write an entry through a link), and never above the root. After
// the first ordinary component the target only descends: through a link that may already stand there,
// "x/.." is the link's target's parent, not "." (with `a/l` → "..", `a/l/../..` is the root's parent),
// so a ".." there is refused rather than reasoned about.
bool link_stays_inside(std::string_view entry_name, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto components = [](std::string_view path) {
        std::vector<std::string_view> pieces;
        for (std::size_t start = 0; start <= path.size();) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            auto piece = path.substr(start, end - start);
            if (!piece.empty() && piece != ".") pieces.push_back(piece);
            start = end + 1;
        }
        return pieces;
    };
    auto folders = components(entry_name);
    if (folders.empty()) return false;
    folders.pop_back();  // the link itself
    std::size_t depth = folders.size();
    bool descending = false;
    for (auto piece : components(target)) {
        if (piece == "..") {
            if (descending || depth == 0) return false;
            --depth;
        } else {
            descending = true;
        }
    }
    return true;
}

std::string entry_error(std::string_view what, std::string_view name) {
    return std::string(what) + " : " + std::string(name);
}

}  // namespace

std::expected<void, std::string> extract_update_archive(const std::filesystem::path& archive_path,
                                                        const std::filesystem::path& root_path,
                                                        const ExtractLimits& limits) {
    std::error_code ec;
    auto root = std::filesystem::canonical(root_path, ec);
    if (ec) return std::unexpected(ec.message());

    // The image is opened without following a link and must be a regular file.
    int fd = ::open(archive_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()).message());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::unexpected(std::string("Archive illisible"));
    }

    std::unique_ptr<struct archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_fd(reader.get(), fd, 65536) != ARCHIVE_OK) {
        std::string message = archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "Archive illisible";
        ::close(fd);
        return std::unexpected(message);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Names are checked here and then prefixed with the root, so the absolute-path refusal cannot be
    // left to libarchive; links followed on the way and ".." still are.
    std::unique_ptr<struct archive, WriterDeleter> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_UNLINK);

    std::uint64_t entries = 0, bytes = 0;
    const std::string root_text = root.string();
    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) {
            const char* message = archive_error_string(reader.get());
            return std::unexpected(message ? std::string(message) : std::string("Archive illisible"));
        }
        const char* raw_name = archive_entry_pathname(entry);
        std::string name = raw_name ? raw_name : "";
        if (++entries > limits.max_entries) return std::unexpected(std::string("Archive trop grande"));
        if (!is_contained_name(name)) return std::unexpected(entry_error("Chemin refusé dans l’archive", name));

        auto type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry)) {
            std::string target = archive_entry_hardlink(entry);
            if (!is_contained_name(target)) return std::unexpected(entry_error("Lien refusé dans l’archive", name));
            // A hard link to a symbolic link would carry that link's target to another folder, where
            // its ".." climbs elsewhere: only regular files already extracted are linked to.
            std::string target_path = root_text + "/" + target;
            struct stat linked {};
            if (::lstat(target_path.c_str(), &linked) != 0 || !S_ISREG(linked.st_mode)) {
                return std::unexpected(entry_error("Lien refusé dans l’archive", name));
            }
            archive_entry_set_hardlink(entry, target_path.c_str());
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_stays_inside(name, target)) {
                return std::unexpected(entry_error("Lien refusé dans l’archive", name));
            }
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(entry_error("Fichier spécial refusé dans l’archive", name));
        }
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            bytes += static_cast<std::uint64_t>(archive_entry_size(entry));
            if (bytes > limits.max_bytes) return std::unexpected(std::string("Archive trop grande"));
        }
        // Setuid and friends are never carried over.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_pathname(entry, (root_text + "/" + name).c_str());

        // Only a write that fully succeeded counts: libarchive reports a failed or short data write
        // (a full disk) as a mere warning, and a damaged bundle must never be staged.
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            const char* message = archive_error_string(writer.get());
            return std::unexpected(entry_error(message ? message : "Écriture refusée", name));
        }
        if (type == AE_IFREG && archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                int r = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r < ARCHIVE_WARN) {
                    const char* message = archive_error_string(reader.get());
                    return std::unexpected(message ? std::string(message) : std::string("Archive illisible"));
                }
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_OK) {
                    const char* message = archive_error_string(writer.get());
                    return std::unexpected(entry_error(message ? message : "Écriture refusée", name));
                }
            }
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            const char* message = archive_error_string(writer.get());
            return std::unexpected(entry_error(message ? message : "Écriture refusée", name));
        }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        const char* message = archive_error_string(writer.get());
        return std::unexpected(message ? std::string(message) : std::string("Écriture refusée"));
    }
    return {};
}

}  // namespace kelvor
