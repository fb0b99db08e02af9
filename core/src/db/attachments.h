#pragma once
// A deadline's photo (two columns of its row) and its documents (rows of "attachments"), which enter
// and leave the core as data URLs.
#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "lib/base64.h"
#include "lib/json.h"

namespace kelvor {

inline constexpr size_t PHOTO_MAX_BYTES = 8'388'608;       // 8 MiB
inline constexpr size_t DOCUMENT_MAX_BYTES = 20'971'520;   // 20 MiB
inline constexpr int64_t DOCUMENTS_PER_DEADLINE = 20;
inline constexpr size_t DOCUMENT_NAME_CHARS = 120;

inline constexpr const char* PHOTO_DEFAULT_MIME = "image/jpeg";
inline constexpr const char* DOCUMENT_DEFAULT_MIME = "application/octet-stream";
inline constexpr const char* DOCUMENTS_FOLDER = "kelvor-documents";

inline constexpr const char* DOCUMENT_NOT_FOUND = "Document introuvable";

struct Photo {
    std::string mime;
    Bytes bytes;
};

// True for a photo media type this store accepts: empty, or "image/" followed by a token.
bool is_photo_media_type(std::string_view media_type);

// Reads a photo data URL ("image/jpeg" when the head gives no media type; an empty one is kept).
// Fails with "Image invalide" or "Image trop lourde (8 Mo maximum)".
std::expected<Photo, std::string> decode_photo_data_url(std::string_view data_url);

// Stores the photo bytes and media type on the deadline.
std::expected<void, std::string> store_photo(sqlite3* db, int64_t deadline_id, const Photo& photo,
                                             StatementCache* cache = nullptr);
// Removes the photo; an id without a row changes nothing.
std::expected<void, std::string> clear_photo(sqlite3* db, int64_t deadline_id);
// The photo as a data URL; nullopt when there is no row or no photo.
std::expected<std::optional<std::string>, std::string> load_photo(sqlite3* db, int64_t deadline_id);

struct Attachment {
    int64_t id = 0;
    int64_t deadline_id = 0;
    std::string name;
    std::string mime;
    int64_t size = 0;
    std::string created_at;
};

// A document as stored.
struct StoredDocument {
    std::string name;
    std::string mime;
    Bytes data;
};

// Stores one document from a data URL; fails with "Fichier illisible", "Document trop lourd (20 Mo
// maximum)", "20 documents maximum par échéance" or the database's text. A cache keeps its statements
// prepared across many documents.
std::expected<Attachment, std::string> insert_attachment(sqlite3* db, int64_t deadline_id, std::string_view name,
                                                         std::string_view data_url, StatementCache* cache = nullptr);
// The deadline's documents in the order they were added.
std::expected<std::vector<Attachment>, std::string> query_attachments(sqlite3* db, int64_t deadline_id);
// Reads every row of a statement selecting id, deadline_id, name, mime, size, created_at.
std::expected<std::vector<Attachment>, std::string> collect_attachment_rows(Statement& stmt);
// One document's name, media type and bytes; every failure reads "Document introuvable".
std::expected<StoredDocument, std::string> load_attachment(sqlite3* db, int64_t attachment_id);
// Removes one document; an id without a row is no error.
std::expected<void, std::string> delete_attachment(sqlite3* db, int64_t attachment_id);

// {"id","deadlineId","name","mime","size","createdAt"}
Json attachment_json(const Attachment& attachment);
void write_attachment_json(const Attachment& attachment, std::string& out);

// "<id>-<name>" with the characters that file systems or shells trip on, and control characters,
// replaced by "_".
std::string document_file_name(int64_t attachment_id, std::string_view name);

// Writes a document into the private documents folder under `tmp_root` (created 0700 when missing;
// refused when it is a link or belongs to another user) as a 0600 file, and returns its path.
std::expected<std::filesystem::path, std::string> write_document_file(const std::filesystem::path& tmp_root,
                                                                      int64_t attachment_id,
                                                                      const StoredDocument& document);

}  // namespace kelvor
