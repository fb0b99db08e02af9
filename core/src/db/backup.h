#pragma once
// The JSON backup: every deadline with its photo and documents in one pretty-printed file, and the
// strict reader that turns such a file back into new deadlines.
#include <sqlite3.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/deadline.h"
#include "db/save.h"
#include "kernel/commands.h"

namespace kelvor {

inline constexpr const char* NOT_A_BACKUP = "Ce fichier n'est pas une sauvegarde Kelvor";
inline constexpr const char* BACKUP_TOO_NEW =
    "Cette sauvegarde vient d’une version plus récente de Kelvor : mettez Kelvor à jour pour la restaurer.";
inline constexpr const char* BACKUP_TOO_LARGE = "Sauvegarde trop volumineuse (60 Mo maximum)";
// The largest backup text read back: it must still fit a bridge message once escaped.
inline constexpr size_t BACKUP_MAX_BYTES = 60u * 1024 * 1024;
inline constexpr size_t BACKUP_MAX_DEPTH = 32;
inline constexpr uint32_t BACKUP_VERSION = 1;

// Field writers shared by the pretty writers of the backup and of the household member file. Each
// writes `"key": value` at the current position (the caller writes the indentation before it).
void write_version_field(uint32_t version, std::string& out);
void write_reminders_field(const std::vector<int64_t>& reminders, std::string& out, int indent);
void write_amount_field(const std::optional<double>& amount, std::string& out);
void write_checklist_field(const std::vector<Step>& steps, std::string& out, int indent);

// A JSON string with the minimal escapes, UTF-8 kept as it is.
void write_json_string(std::string_view text, std::string& out);

struct BackupAttachment {
    std::string name;
    std::string data;  // data URL
};

// One deadline as read from a backup.
struct BackupDeadline {
    DeadlineInput input;
    std::vector<BackupAttachment> attachments;
    std::string status;
};

// The whole backup text, pretty-printed, built under the caller's hold of the database.
std::expected<std::string, std::string> build_backup_text(sqlite3* db, const std::string& exported_at);

// Reads a backup text strictly; every fault is NOT_A_BACKUP except a text too large or too new.
std::expected<std::vector<BackupDeadline>, std::string> read_backup(std::string_view text);
std::expected<BackupDeadline, std::string> deserialize_backup_deadline(Json& value);
std::expected<std::vector<BackupAttachment>, std::string> deserialize_backup_attachment(Json& value);

// Writes every deadline of a read backup in one transaction: the first refusal rolls all of it back
// and names the deadline it came from. Returns the number of deadlines written.
std::expected<int64_t, std::string> restore_backup(sqlite3* db, std::vector<BackupDeadline>& deadlines);

// "Kelvor-sauvegarde-YYYY-MM-DD.json"
std::string backup_file_name(std::chrono::year_month_day day);

// The file an export writes before renaming it to the backup: hidden, named after it,
// ".Kelvor-sauvegarde-YYYY-MM-DD.json.tmp" in the same folder.
std::filesystem::path backup_temp_path(const std::filesystem::path& backup);

// Removes what exports killed half-way left in a folder: regular files of this user named as the
// temporary file of a backup (also the "….json.tmp-" + 12 hexadecimal digits of earlier versions).
// Nothing else is touched, links and other users' files included.
void remove_backup_leftovers(const std::filesystem::path& folder);

// "export_backup", "import_backup".
void register_backup_commands(CommandTable& table);

}  // namespace kelvor
