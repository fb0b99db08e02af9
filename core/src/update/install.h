#pragma once
// Installing the pending update in place: the running portable bundle (…/Kelvor/bin/kelvor gives
// …/Kelvor, marked by ".kelvor-bundle") is replaced by the one inside the signed image, by a small
// script that swaps the two folders once this process has ended and starts the new version.
// Whatever cannot be replaced in place falls back to the vendor's download page.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/app_state.h"
#include "net/http.h"
#include "update/check.h"

namespace kelvor {

inline constexpr const char* BUNDLE_MARKER = ".kelvor-bundle";
inline constexpr const char* STAGING_NAME = ".Kelvor-mise-a-jour";
inline constexpr const char* OLD_SUFFIX = ".ancienne";
inline constexpr std::uint64_t DOWNLOAD_LIMIT = 314'572'800;
inline constexpr std::uint64_t PROGRESS_STEP = 262'144;
inline constexpr std::size_t SMALLEST_IMAGE = 1'024;

// The text given to /bin/sh: waits for $1 to end, swaps $3 for $2 (putting the old one back when the
// second move fails), removes what is left ($2, $4) and starts whatever bundle then stands at $3.
extern const std::string_view REPLACEMENT_SCRIPT;

// Where an update cannot be written in place: removable media (/media, /run/media, /mnt, compared
// component by component) or a read-only mount.
bool is_on_mounted_volume(const std::filesystem::path& path);

// The bundle of an executable: two levels up, holding the marker; an error text when it is none.
std::expected<std::filesystem::path, std::string> bundle_of_executable(const std::filesystem::path& executable);

// "{base}/telechargement/kelvor?platform=linux".
std::string download_page_url(std::string_view base_url);

// Runs a program with no input, capturing its error stream; on failure "label : " and the reason.
std::expected<void, std::string> run_install_step(const std::vector<std::string>& argv, std::string_view label);

// Copies the first folder of the extracted image that holds the marker to the staging folder next to
// the bundle; returns the staging path. The marker must name `version` (the one offered): an image of
// another version is refused before anything is copied. A copy that fails leaves no staging folder.
std::expected<std::filesystem::path, std::string> stage_new_bundle(const std::filesystem::path& mount_point,
                                                                   const std::filesystem::path& bundle,
                                                                   std::string_view version);

// Checks a downloaded image against the Base64 public-key file text and the Base64 signature file text.
std::expected<void, std::string> verify_update_image(std::string_view image, std::string_view public_key_base64,
                                                     std::string_view signature_base64);

// Everything the installation reaches outside itself, so that tests can point it elsewhere.
struct InstallContext {
    HttpClient* client = nullptr;
    std::filesystem::path executable;   // the running executable (made canonical by the install)
    std::filesystem::path work_dir;     // private work folder, emptied and recreated
    std::string public_key;             // Base64 of the minisign public-key file
    std::string download_page;          // address opened on a fallback
    long pid = 0;                       // this process, handed to the replacement script
    std::function<UpdateCheck()> fetch;  // the update check, when nothing is pending
    std::function<void(std::uint64_t, std::uint64_t)> progress;
    std::function<void(const std::string&)> installing;
    std::function<void(const std::string&)> open_page;
    std::function<void(const std::string&)> report;  // the standard-error line
    std::function<void()> exit_soon;                 // ends the process after a short delay
};

// "opened", "restarting" or the error text. A second call while one runs is refused.
std::expected<std::string, std::string> run_update_install(const InstallContext& context);

// After "restarting" no other installation may start in this process (it is about to end); this lets
// one start again (tests that install several times in one process).
void allow_next_update_install();

// The same with the application's ports, paths, the shared client and the built-in key.
std::expected<std::string, std::string> run_update_install(App& app);

// The built-in minisign public key (test builds: KELVOR_TEST_MINISIGN_PUBKEY may replace it).
std::string update_public_key();

}  // namespace kelvor
