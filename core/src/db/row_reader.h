#pragma once
// Reads a row's columns by position, checking the storage type of each: SQLite would otherwise convert
// silently. The first mismatch is kept as the row's error.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.h"

namespace kelvor {

class RowReader {
public:
    explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

    int64_t integer(int col);
    std::optional<int64_t> opt_integer(int col);
    std::string text(int col);
    std::optional<std::string> opt_text(int col);
    // A REAL, or an INTEGER taken as a double, or NULL.
    std::optional<double> opt_number(int col);
    // A BLOB (possibly empty), or NULL.
    std::optional<std::vector<unsigned char>> opt_blob(int col);

    const std::optional<std::string>& error() const { return error_; }

private:
    bool expect(int col, int wanted, bool nullable);
    void mismatch(int col, int type);

    const Statement& stmt_;
    std::optional<std::string> error_;
};

}  // namespace kelvor
