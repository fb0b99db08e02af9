/*
 * Checks autostart entries from end to end: a small shell script plays the installed executable,
 * XdgAutostart writes an entry for it, and gio launches that entry. The script records its own
 * path and arguments in a marker file, which is then compared with the expected text. Each folder
 * name gets its own temporary directory, so no marker is left from an earlier round.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/xdg.h"
#include "support/temp_dir.h"

namespace {

using kelvor::testing::TempDir;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single-quotes a word for /bin/sh.
std::string sh_quote(const std::string& word) {
    // A single quote can't be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The entry written for an executable installed under an awkward folder name must start that very
// executable with "--hidden" when the desktop launches it (GIO reads and launches the entry for real).
TEST(Autostart, EntryLaunchesTheExecutableWhateverItsPath) {
    const char* folder_names[] = {"Kelvor app", "back\\slash", "100% sûr", "dollar$HOME", "quote\"d", "back`tick`",
                                  "all \\ % $ \" ` '"};
    for (const char* name : folder_names) {
        TempDir tmp;
        fs::path folder = tmp / name;
        fs::create_directories(folder);
        fs::path executable = folder / "kelvor";
        fs::path marker = tmp / "launched.txt";
        {
            // The inner block closes the stream, so the whole script is on disk before it is
            // launched.
            std::ofstream script(executable);
            script << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " << sh_quote(marker.string()) << "\n";
        }
        fs::permissions(executable, fs::perms::owner_all);

        kelvor::XdgAutostart autostart("be.quorvane.kelvor", executable, tmp / "config");
        ASSERT_TRUE(autostart.enable().has_value()) << name;
        ASSERT_TRUE(autostart.is_enabled().value_or(false)) << name;

        std::string command = "gio launch " + sh_quote(autostart.entry_path().string()) + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << name << ": the desktop refused the entry\n"
            << read_all(autostart.entry_path());
        // gio may return before the script has run, so wait up to 100 times 50 ms, or 5 seconds.
        // The shell creates the marker before printf fills it, hence the short extra wait below.
        for (int i = 0; i < 100 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(read_all(marker), executable.string() + "\n--hidden\n") << name << "\n" << read_all(autostart.entry_path());
    }
}

}  // namespace
