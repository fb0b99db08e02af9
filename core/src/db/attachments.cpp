/*
 * Keeps a deadline's photo and documents in SQLite as raw bytes and turns them back into data
 * URLs, JSON or files. Incoming data URLs are split, Base64-decoded and checked before a row is
 * written, and failures come back as texts. A photo sits in columns of the deadline's own row,
 * while documents are rows that also carry their size, so listing them need not read the blobs.
 * Nothing here opens a transaction: a caller that wants several writes kept or dropped together
 * holds one itself. The last part writes a stored document into a private folder under a rewritten
 * file name.
 */
#include "db/attachments.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "db/deadline.h"
#include "db/json_object.h"
#include "db/row_reader.h"
#include "db/settings.h"

namespace kelvor {

namespace {

// Letters, digits and the listed signs, so "svg+xml" passes. A space, "/", ";", "," or a quote
// does not, which keeps an accepted type from ending the head of a data URL early.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

bool is_photo_media_type(std::string_view media_type) {
    // The photo's media type is written back into data URLs and file names: "image/" and a token, or
    // nothing at all (a head of exactly "data:;base64").
    if (media_type.empty()) return true;
    constexpr std::string_view prefix = "image/";
    // "image/" alone has no token and is refused; 127 bytes is the limit for the whole type,
    // prefix included. The comparison is case-sensitive.
    if (!media_type.starts_with(prefix) || media_type.size() == prefix.size() || media_type.size() > 127) return false;
    for (char c : media_type.substr(prefix.size()))
        if (!is_token_char(c)) return false;
    return true;
}

// The checks run in a fixed order: shape, Base64, media type, size. A photo that is both of a
// wrong type and too large therefore reads "Image invalide".
std::expected<Photo, std::string> decode_photo_data_url(std::string_view data_url) {
    auto parts = split_data_url(data_url);
    if (!parts) return std::unexpected(std::string("Image invalide"));
    auto bytes = base64_decode(parts->payload);
    if (!bytes) return std::unexpected(std::string("Image invalide"));
    if (parts->media_type && !is_photo_media_type(*parts->media_type)) return std::unexpected(std::string("Image invalide"));
    // The limit applies to the decoded bytes, not to the longer Base64 text; exactly 8,388,608
    // bytes still passes.
    if (bytes->size() > PHOTO_MAX_BYTES) return std::unexpected(std::string("Image trop lourde (8 Mo maximum)"));
    // value_or replaces just a missing media type. An empty one is a value of its own and is
    // stored as an empty text.
    return Photo{parts->media_type.value_or(PHOTO_DEFAULT_MIME), std::move(*bytes)};
}

// Checks neither type nor size, so the photo should come from decode_photo_data_url. An id without
// a row updates nothing and is no error, and updated_at is left alone.
std::expected<void, std::string> store_photo(sqlite3* db, int64_t deadline_id, const Photo& photo,
                                             StatementCache* cache) {
    auto stmt = Statement::prepare(db, "UPDATE deadlines SET photo = ?1, photo_mime = ?2 WHERE id = ?3", cache);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_blob_in_place(1, photo.bytes.data(), photo.bytes.size());
    stmt->bind(2, photo.mime);
    stmt->bind(3, deadline_id);
    return stmt->run();
}

// Both columns are cleared together, so that no media type outlives the bytes it described.
std::expected<void, std::string> clear_photo(sqlite3* db, int64_t deadline_id) {
    auto stmt = Statement::prepare(db, "UPDATE deadlines SET photo = NULL, photo_mime = NULL WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, deadline_id);
    return stmt->run();
}

// Separates three outcomes: an error when the query or the column reading fails, nullopt when
// there is no photo to give, and otherwise the data URL rebuilt from the stored bytes.
std::expected<std::optional<std::string>, std::string> load_photo(sqlite3* db, int64_t deadline_id) {
    auto stmt = Statement::prepare(db, "SELECT photo, photo_mime FROM deadlines WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, deadline_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>();
    RowReader r(*stmt);
    // Both columns are taken before the reset, because SQLite's column values do not outlive the
    // current row.
    auto bytes = r.opt_blob(0);
    auto mime = r.opt_text(1);
    stmt->reset();
    if (r.error()) return std::unexpected(*r.error());
    // The deadline exists but its photo column is NULL, which gives the same answer as a missing
    // row.
    if (!bytes) return std::optional<std::string>();
    return std::optional<std::string>(write_data_url(mime.value_or(PHOTO_DEFAULT_MIME), *bytes));
}

// Checks run from the deadline's existence to the document count, and the insert comes after all
// of them, so a refused document leaves no row. The returned record is built from the values just
// bound, not read back from the table.
std::expected<Attachment, std::string> insert_attachment(sqlite3* db, int64_t deadline_id, std::string_view name,
                                                         std::string_view data_url, StatementCache* cache) {
    {
        // Documents belong to a deadline that exists; nothing is stored for a made-up id.
        auto exists = Statement::prepare(db, "SELECT 1 FROM deadlines WHERE id = ?1", cache);
        if (!exists) return std::unexpected(exists.error());
        exists->bind(1, deadline_id);
        auto row = exists->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(std::string(DEADLINE_NOT_FOUND));
    }
    auto parts = split_data_url(data_url);
    if (!parts) return std::unexpected(std::string("Fichier illisible"));
    std::string mime = parts->media_type.value_or("");
    // Unlike for photos, a missing and an empty media type are treated alike: both are stored as
    // application/octet-stream.
    if (mime.empty()) mime = DOCUMENT_DEFAULT_MIME;
    auto bytes = base64_decode(parts->payload);
    if (!bytes) return std::unexpected(std::string("Fichier illisible"));
    if (bytes->size() > DOCUMENT_MAX_BYTES) {
        return std::unexpected(std::string("Document trop lourd (20 Mo maximum)"));
    }

    {
        auto count = Statement::prepare(db, "SELECT COUNT(*) FROM attachments WHERE deadline_id = ?1", cache);
        if (!count) return std::unexpected(count.error());
        count->bind(1, deadline_id);
        auto row = count->step();
        if (!row) return std::unexpected(row.error());
        int64_t existing = *row ? count->column_int(0) : 0;
        count->reset();
        // The count is taken before the insert: with 19 documents the new one becomes the 20th,
        // with 20 it is refused.
        if (existing >= DOCUMENTS_PER_DEADLINE) {
            return std::unexpected(std::string("20 documents maximum par échéance"));
        }
    }

    std::string_view trimmed = trim_space(name);
    // A name made of nothing but space becomes "Document"; other names are trimmed first, so outer
    // spaces do not use up the 120 characters.
    std::string stored_name = take_chars(trimmed.empty() ? std::string_view("Document") : trimmed, DOCUMENT_NAME_CHARS);
    // One timestamp serves both the document's created_at and the deadline's updated_at, so the
    // two agree exactly.
    std::string now = now_timestamp();

    auto insert = Statement::prepare(db,
                                     "INSERT INTO attachments (deadline_id, name, mime, data, size, created_at) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                     cache);
    if (!insert) return std::unexpected(insert.error());
    insert->bind(1, deadline_id);
    insert->bind(2, stored_name);
    insert->bind(3, mime);
    insert->bind_blob_in_place(4, bytes->data(), bytes->size());
    // The size is stored beside the blob so that query_attachments can report it without selecting
    // the data.
    insert->bind(5, static_cast<int64_t>(bytes->size()));
    insert->bind(6, now);
    if (auto ok = insert->run(); !ok) return std::unexpected(ok.error());
    // Read right after the insert: SQLite remembers just the latest inserted rowid of the
    // connection, so another insert in between would give the wrong id.
    int64_t id = sqlite3_last_insert_rowid(db);

    // A new document counts as a change of its deadline. The row is already inserted here, so
    // undoing it when this update fails takes a transaction held by the caller, as in
    // restore_backup.
    auto touch = Statement::prepare(db, "UPDATE deadlines SET updated_at = ?1 WHERE id = ?2", cache);
    if (!touch) return std::unexpected(touch.error());
    touch->bind(1, now);
    touch->bind(2, deadline_id);
    if (auto ok = touch->run(); !ok) return std::unexpected(ok.error());

    return Attachment{id, deadline_id, std::move(stored_name), std::move(mime), static_cast<int64_t>(bytes->size()),
                      std::move(now)};
}

// Columns are read by position, so the statement must select them in exactly this order. A failure
// on one row drops the rows collected before it; no rows at all give an empty list.
std::expected<std::vector<Attachment>, std::string> collect_attachment_rows(Statement& stmt) {
    std::vector<Attachment> list;
    while (true) {
        auto row = stmt.step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        RowReader r(stmt);
        Attachment a;
        a.id = r.integer(0);
        a.deadline_id = r.integer(1);
        a.name = r.text(2);
        a.mime = r.text(3);
        a.size = r.integer(4);
        a.created_at = r.text(5);
        // Asked once after the six columns, before the record joins the list. The reset ends the
        // read, since the loop is left before the statement has run out of rows.
        if (r.error()) {
            stmt.reset();
            return std::unexpected(*r.error());
        }
        list.push_back(std::move(a));
    }
    return list;
}

// The id settles the order of documents that share a created_at, which keeps the list stable from
// one call to the next.
std::expected<std::vector<Attachment>, std::string> query_attachments(sqlite3* db, int64_t deadline_id) {
    auto stmt = Statement::prepare(db,
                                   "SELECT id, deadline_id, name, mime, size, created_at FROM attachments "
                                   "WHERE deadline_id = ?1 ORDER BY created_at ASC, id ASC");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, deadline_id);
    return collect_attachment_rows(*stmt);
}

std::expected<StoredDocument, std::string> load_attachment(sqlite3* db, int64_t attachment_id) {
    // Database errors, a missing row, unreadable columns and NULL data all go through this one
    // answer, so callers cannot tell them apart.
    auto not_found = [] { return std::unexpected(std::string(DOCUMENT_NOT_FOUND)); };
    auto stmt = Statement::prepare(db, "SELECT name, mime, data FROM attachments WHERE id = ?1");
    if (!stmt) return not_found();
    stmt->bind(1, attachment_id);
    auto row = stmt->step();
    if (!row || !*row) return not_found();
    RowReader r(*stmt);
    StoredDocument document;
    document.name = r.text(0);
    document.mime = r.text(1);
    auto data = r.opt_blob(2);
    stmt->reset();
    if (r.error() || !data) return not_found();
    document.data = std::move(*data);
    return document;
}

std::expected<void, std::string> delete_attachment(sqlite3* db, int64_t attachment_id) {
    auto stmt = Statement::prepare(db, "DELETE FROM attachments WHERE id = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, attachment_id);
    return stmt->run();
}

// The room asked for matches the six members appended below; a new member should raise it too.
Json attachment_json(const Attachment& a) {
    Json object = json_object_with_room(6);
    append_member(object, "id", a.id);
    append_member(object, "deadlineId", a.deadline_id);
    append_member(object, "name", a.name);
    append_member(object, "mime", a.mime);
    append_member(object, "size", a.size);
    append_member(object, "createdAt", a.created_at);
    return object;
}

void write_attachment_json(const Attachment& attachment, std::string& out) { out += to_text(attachment_json(attachment)); }

// Works byte by byte and leaves the other UTF-8 bytes as they are: id 7 with the name "a/b.pdf"
// gives "7-a_b.pdf". The id in front keeps equal names of different documents apart.
std::string document_file_name(int64_t attachment_id, std::string_view name) {
    std::string out = fmt::format("{}-", attachment_id);
    out.reserve(out.size() + name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        // strchr also finds the terminating NUL of its text, hence the test for 0; a NUL byte goes
        // on to the next branch and becomes "_" there.
        if (std::strchr("/\\:*?\"<>|", c) != nullptr && c != 0) {
            out += '_';
        } else if (c < 0x20 || c == 0x7F) {
            out += '_';  // C0 controls and DEL
        } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
            out += '_';  // C1 controls (U+0080 to U+009F)
            // Skips the second byte of the pair, so that one control character gives one "_" and
            // no lone continuation byte remains.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    // A file name holds at most 255 bytes here: shorten the part before the extension, on a character
    // boundary, so that long names in accented or non-Latin scripts still open.
    constexpr size_t max_bytes = 255;
    if (out.size() > max_bytes) {
        size_t dot = out.rfind('.');
        // A dot counts as the start of an extension when it lies within the last 16 bytes, itself
        // included; a name with an earlier last dot is simply cut at its end.
        std::string extension = (dot != std::string::npos && out.size() - dot <= 16) ? out.substr(dot) : "";
        // With ".pdf", keep starts at 255 - 4 = 251. If byte 251 continues a character that began
        // at 250, keep steps back to 250 and the name ends up 254 bytes long.
        size_t keep = max_bytes - extension.size();
        while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
        out = out.substr(0, keep) + extension;
    }
    return out;
}

namespace {

// Takes the error code as an argument, so that the calls made while building the text cannot
// change it.
std::string fs_error(const std::filesystem::path& path, int code) {
    return fmt::format("{} : {}", path.string(), std::strerror(code));
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    // -1 means nothing to close. write_document_file sets it before closing by hand, so a
    // descriptor is not closed twice.
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates a folder 0700 when it is missing (its parents with the default mode).
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path) {
    // EEXIST is accepted whatever has that name, be it a file, a link or a folder with another
    // mode. That is why write_document_file examines the documents folder after this call.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    if (errno != ENOENT) return std::unexpected(fs_error(path, errno));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("{} : {}", path.parent_path().string(), ec.message()));
    // Tried again now that the parents exist; EEXIST is fine here too, as another process may have
    // created the folder meanwhile.
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return std::unexpected(fs_error(path, errno));
}

}  // namespace

// Once the documents folder is open, the file is created relative to that descriptor, so the
// folder that was checked is the one written to, even if its path is replaced meanwhile. Writing
// the same document again under the same name overwrites its file.
std::expected<std::filesystem::path, std::string> write_document_file(const std::filesystem::path& tmp_root,
                                                                      int64_t attachment_id,
                                                                      const StoredDocument& document) {
    if (tmp_root.empty()) return std::unexpected(std::string("Dossier temporaire introuvable"));
    std::filesystem::path folder = tmp_root / DOCUMENTS_FOLDER;
    if (auto ok = ensure_private_folder(tmp_root); !ok) return std::unexpected(ok.error());
    if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());

    // Open the folder itself without following a link, then check what it is and whose it is.
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) return std::unexpected(fs_error(folder, errno));
    struct stat info {};
    if (::fstat(dir.fd, &info) != 0) return std::unexpected(fs_error(folder, errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(fs_error(folder, ENOTDIR));
    if (info.st_uid != ::geteuid()) return std::unexpected(fs_error(folder, EPERM));
    // An existing folder of this user with a wider or narrower mode is corrected rather than
    // refused.
    if ((info.st_mode & 0777) != 0700 && ::fchmod(dir.fd, 0700) != 0) {
        return std::unexpected(fs_error(folder, errno));
    }

    std::string file_name = document_file_name(attachment_id, document.name);
    std::filesystem::path path = folder / file_name;
    // O_NOFOLLOW refuses a link of that name, and O_NONBLOCK keeps the open from hanging on a
    // named pipe without a reader. O_TRUNC empties an earlier copy, so a shorter document leaves
    // no old tail.
    Fd file{::openat(dir.fd, file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                     0600)};
    if (file.fd < 0) return std::unexpected(fs_error(path, errno));
    if (::fstat(file.fd, &info) != 0) return std::unexpected(fs_error(path, errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(fs_error(path, EINVAL));
    // The mode given to openat applies just to a file it creates; one that was already there gets
    // 0600 here, before any byte is written.
    if ((info.st_mode & 0777) != 0600 && ::fchmod(file.fd, 0600) != 0) return std::unexpected(fs_error(path, errno));

    const unsigned char* data = document.data.data();
    size_t left = document.data.size();
    // write may take fewer bytes than asked: if 60 of 100 go out, data moves on by 60 and 40 are
    // left. A call interrupted by a signal is repeated, and an empty document skips the loop and
    // gives an empty file.
    while (left > 0) {
        ssize_t written = ::write(file.fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fs_error(path, errno));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    // Closed by hand because close can still report a write error, which the destructor would
    // ignore. The descriptor leaves the struct first, so it is closed once even on failure.
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0) return std::unexpected(fs_error(path, errno));
    return path;
}

}  // namespace kelvor
