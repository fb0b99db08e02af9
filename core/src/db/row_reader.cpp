/*
 * Checks a column's storage type before fetching its value. A mismatch does not stop the reading:
 * the getter returns an empty or zero value and the reader remembers the error, so a caller can
 * read several columns and must then check error() before using them.
 */
#include "db/row_reader.h"

#include <fmt/format.h>

namespace kelvor {
namespace {
const char* storage_type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}
}  // namespace

int64_t RowReader::integer(int col) {
    if (!expect(col, SQLITE_INTEGER, false)) return 0;
    return stmt_.column_int(col);
}

std::optional<int64_t> RowReader::opt_integer(int col) {
    // NULL and a mismatch both give nullopt here; only error() tells them apart.
    if (!expect(col, SQLITE_INTEGER, true) || stmt_.is_null(col)) return std::nullopt;
    return stmt_.column_int(col);
}

std::string RowReader::text(int col) {
    if (!expect(col, SQLITE_TEXT, false)) return {};
    return stmt_.column_text(col);
}

std::optional<std::string> RowReader::opt_text(int col) {
    if (!expect(col, SQLITE_TEXT, true) || stmt_.is_null(col)) return std::nullopt;
    return stmt_.column_text(col);
}

std::optional<double> RowReader::opt_number(int col) {
    int type = stmt_.column_type(col);
    if (type == SQLITE_NULL) return std::nullopt;
    // An INTEGER 12 is read as 12.0 and is no mismatch.
    if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) return stmt_.column_double(col);
    mismatch(col, type);
    return std::nullopt;
}

std::optional<std::vector<unsigned char>> RowReader::opt_blob(int col) {
    if (!expect(col, SQLITE_BLOB, true) || stmt_.is_null(col)) return std::nullopt;
    return stmt_.column_blob(col);
}

// Asks for the type before any value is fetched, since SQLite leaves it undefined once a fetch has
// converted the value.
bool RowReader::expect(int col, int wanted, bool nullable) {
    int type = stmt_.column_type(col);
    if (type == wanted || (nullable && type == SQLITE_NULL)) return true;
    mismatch(col, type);
    return false;
}

void RowReader::mismatch(int col, int type) {
    // Later mismatches are dropped, so the text names the first bad column read, for example
    // "Invalid column type Integer at index: 4, name: due_date".
    if (error_) return;
    const char* name = sqlite3_column_name(stmt_.get(), col);
    error_ = fmt::format("Invalid column type {} at index: {}, name: {}", storage_type_name(type), col,
                         name ? name : "?");
}

}  // namespace kelvor
