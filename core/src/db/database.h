#pragma once
#include <array>
#include <expected>
#include <filesystem>
#include <string>

#include "db/sqlite.h"

namespace kelvor {

// The four schema steps; step n brings the file to user_version n.
extern const std::array<const char*, 4> SCHEMA_STEPS;

inline constexpr const char* DATABASE_FILE = "kelvor.db";

// Opens or creates "kelvor.db" inside the data folder, applies the connection PRAGMAs and the schema
// steps the file still lacks. Each step commits together with its version number, so a step that fails
// half-way leaves the file as it was before that step.
std::expected<Connection, std::string> open_database(const std::filesystem::path& data_dir);

// The same on a given list of steps (lets tests exercise the migration runner on its own).
std::expected<Connection, std::string> open_database_file(const std::filesystem::path& file,
                                                          const char* const* steps, size_t step_count);

}  // namespace kelvor
