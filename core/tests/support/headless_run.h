/*
 * Writes the requests to a file in the given home folder, runs the program through the shell until
 * it ends, then reads its two output files back into a HeadlessResult. The file names are fixed,
 * so another run with the same home overwrites them.
 */
#pragma once
// Runs the kelvor-headless binary on a script of JSON lines and returns what it printed.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/json.h"
#include "support/temp_dir.h"

namespace kelvor::testing {

struct HeadlessResult {
    int exit_code = -1;
    std::vector<Json> lines;
    std::string error_output;

    // The reply to request `id`.
    Json reply(int id) const {
        // Lines without an id are passed over, the first match wins, and an unknown id gives a
        // JSON null.
        for (const auto& line : lines) {
            if (line.contains("id") && line["id"] == id) return line;
        }
        return nullptr;
    }
};

inline HeadlessResult run_headless(const TempDir& home, const std::vector<std::string>& requests,
                                   const std::string& env = "KELVOR_NOW=2026-03-05T10:00:00",
                                   const std::string& extra_args = "") {
    auto in = home / "requests.jsonl";
    auto out = home / "replies.jsonl";
    auto err = home / "stderr.txt";
    {
        // The block closes the file, so every request is on disk before the program starts.
        std::ofstream file(in);
        for (const auto& request : requests) file << request << "\n";
    }
    // Clearing the XDG variables makes HOME decide the folders. The env and extra_args texts are
    // unquoted, so each may hold several words.
    std::string command = "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR HOME='" +
                          home.path().string() + "' TZ=Europe/Brussels " + env + " '" KELVOR_HEADLESS_BIN "' " +
                          extra_args + " < '" + in.string() + "' > '" + out.string() + "' 2> '" + err.string() + "'";
    HeadlessResult result;
    int status = std::system(command.c_str());
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream replies(out);
    std::string line;
    while (std::getline(replies, line)) result.lines.push_back(Json::parse(line));
    std::ifstream errors(err);
    std::stringstream text;
    text << errors.rdbuf();
    result.error_output = text.str();
    return result;
}

}  // namespace kelvor::testing
