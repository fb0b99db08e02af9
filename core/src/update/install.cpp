/*
 * Downloads a signed update, checks it and swaps it in for the running bundle. A process-wide flag
 * admits one installation, which first tests whether the bundle can be replaced where it lies. The
 * image stays in memory until its signature matches; only then is it unpacked and staged beside
 * the bundle. A detached shell script makes the swap once this process has exited, so a
 * "restarting" result must be followed by quitting. An unsuitable place or failed disk work opens
 * the download page instead, while download and signature failures return an error.
 */
#include "update/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "lib/base64.h"
#include "lib/files.h"
#include "lib/utf8.h"
#include "update/archive.h"
#include "update/minisign.h"

extern char** environ;

namespace kelvor {

// Run by sh with $1 the process to wait for, $2 the staged bundle, $3 the installed one and $4 the
// work folder. `kill -0` sends no signal and only tells whether the process still exists. The old
// bundle is renamed before the new one takes its name; it is renamed back if that second move
// fails and deleted if it succeeds. `mv -T` takes the destination as the exact name, where plain
// mv would move into an existing folder. The last line starts whichever bundle then stands at $3.
const std::string_view REPLACEMENT_SCRIPT =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.3; done\n"
    "if mv -T \"$3\" \"$3.ancienne\"; then\n"
    "  if mv -T \"$2\" \"$3\"; then rm -rf \"$3.ancienne\"; else mv -T \"$3.ancienne\" \"$3\"; fi\n"
    "fi\n"
    "rm -rf \"$2\" \"$4\"\n"
    "setsid -f \"$3/bin/kelvor\"";

namespace {

constexpr const char* SIGNATURE_REFUSED = "Signature de la mise à jour invalide : fichier refusé";

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string_view trim_white(std::string_view text) {
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    while (!text.empty() && white(text.back())) text.remove_suffix(1);
    return text;
}

// Only one installation at a time: they would share the work folder and the staging bundle.
std::atomic<bool>& install_running() {
    static auto* running = new std::atomic<bool>(false);
    return *running;
}

// Gathers the body in memory. The flags set by `on_body` tell a failure before the first piece
// from a later one, and from a stop at the limit.
std::expected<std::string, std::string> download_image(const InstallContext& context, const std::string& url) {
    std::string buffer;
    std::uint64_t last_event = 0;
    bool started = false, capped = false;
    HttpRequest request;
    request.url = url;
    request.overall_timeout = std::chrono::seconds(900);
    request.on_body = [&](std::string_view piece, std::uint64_t, std::uint64_t total) {
        if (!started) {
            started = true;
            // The announced total is capped before reserving, so a huge value cannot ask for more
            // than the limit.
            buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, DOWNLOAD_LIMIT)));
        }
        std::uint64_t room = DOWNLOAD_LIMIT - buffer.size();
        bool fits = piece.size() <= room;
        buffer.append(piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room))));
        std::uint64_t received = buffer.size();
        if (!piece.empty() && (received == total || received - last_event > PROGRESS_STEP)) {
            if (context.progress) context.progress(received, total);
            last_event = received;
        }
        if (!fits) {
            capped = true;  // reading stops at the limit, without an error
            return false;
        }
        return true;
    };
    HttpResult result = context.client->send(request);
    if (std::holds_alternative<HttpStatusFailure>(result)) {
        return std::unexpected(fmt::format("Le serveur a répondu {}", std::get<HttpStatusFailure>(result).status));
    }
    // A stop at the limit may come back as a transport failure, which `capped` excuses. The cut
    // image is returned and still has to pass the signature check.
    if (std::holds_alternative<HttpTransportFailure>(result) && !capped) {
        return std::unexpected(std::string(started ? "Téléchargement interrompu" : "Pas de connexion à Internet"));
    }
    return buffer;
}

std::expected<void, std::string> spawn_replacement(const InstallContext& context,
                                                   const std::filesystem::path& staging,
                                                   const std::filesystem::path& bundle) {
    std::string script(REPLACEMENT_SCRIPT);
    std::vector<std::string> args = {"/bin/sh",          "-c",           script,          "kelvor-update",
                                     std::to_string(context.pid), staging.string(), bundle.string(),
                                     context.work_dir.string()};
    // argv borrows the strings' own buffers: `args` must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so that it outlives this process and whatever ends this process's group.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int error = posix_spawn(&child, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return std::unexpected("Impossible de lancer le remplacement : " + system_text(error));
    // The child is not waited for. Its loop lasts until the given process is gone, so waiting in
    // that process would never end.
    return {};
}

// The steps that touch the disk, after the announcement; any failure here falls back.
std::expected<void, std::string> install_on_disk(const InstallContext& context, const std::string& image,
                                                 const std::string& version, const std::filesystem::path& bundle) {
    std::error_code ec;
    std::filesystem::remove_all(context.work_dir, ec);
    if (auto parent = ensure_private_dir(context.work_dir.parent_path()); !parent) return std::unexpected(parent.error());
    if (auto made = ensure_private_dir(context.work_dir); !made) return std::unexpected(made.error());

    auto image_path = context.work_dir / ("Kelvor_" + version + ".tar.gz");
    if (auto written = write_file_atomic(image_path, image, 0600); !written) {
        return std::unexpected("Impossible d'enregistrer la mise à jour : " + written.error());
    }
    auto mount_point = context.work_dir / "volume";
    // An existing folder makes create_directory return false without an error; it is refused with
    // EEXIST, so the archive is unpacked into a folder created just now.
    if (!std::filesystem::create_directory(mount_point, ec) || ec) {
        return std::unexpected(ec ? ec.message() : system_text(EEXIST));
    }
    if (auto extracted = extract_update_archive(image_path, mount_point); !extracted) {
        return std::unexpected("Ouverture du .tar.gz : " + extracted.error());
    }
    auto staged = stage_new_bundle(mount_point, bundle, version);
    std::filesystem::remove_all(mount_point, ec);  // the extracted tree goes, whatever the copy gave
    if (!staged) return std::unexpected(staged.error());
    if (auto started = spawn_replacement(context, *staged, bundle); !started) {
        std::filesystem::remove_all(*staged, ec);
        return started;
    }
    // From here the staged copy and the work folder belong to the running script, which deletes
    // them near its end.
    return {};
}

// The version an extracted bundle's marker names (read without following a link, bounded), or none.
std::optional<std::string> read_bundle_version(const std::filesystem::path& folder) {
    int fd = ::open((folder / BUNDLE_MARKER).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        char chunk[128];
        ssize_t n = 0;
        // Reading stops once more than 64 characters are held, so at most 64 + 128 = 192 bytes are
        // kept. A 64-character version with its newline gives 65, ends the loop and passes once
        // the newline is removed; a 200-byte file whose first read fills the chunk stops at 128
        // and is refused by the version test below.
        while (text.size() <= 64 && (n = ::read(fd, chunk, sizeof chunk)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (text.ends_with('\n')) text.pop_back();
    if (!is_safe_update_version(text)) return std::nullopt;
    return text;
}

}  // namespace

bool is_on_mounted_volume(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    auto it = normal.begin();
    if (it == normal.end() || *it != "/") return false;
    std::vector<std::string> parts;
    // Two components after the root are enough to decide: "/run/media/usb/kelvor" gives "run" and
    // "media", and "/mnt/kelvor" is settled by its first. Whole components are compared, so
    // "/media2" does not match.
    for (++it; it != normal.end() && parts.size() < 2; ++it) parts.push_back(it->string());
    if (!parts.empty() && (parts[0] == "media" || parts[0] == "mnt")) return true;
    if (parts.size() == 2 && parts[0] == "run" && parts[1] == "media") return true;
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY)) return true;
    return false;
}

std::expected<std::filesystem::path, std::string> bundle_of_executable(const std::filesystem::path& executable) {
    std::error_code ec;
    // Links are resolved first, so a program started through a link is judged by its real place:
    // "/opt/kelvor/bin/kelvor" gives the bundle "/opt/kelvor".
    auto canonical = std::filesystem::canonical(executable, ec);
    if (ec) return std::unexpected(ec.message());
    auto bin = canonical.parent_path();
    if (bin.filename() != "bin") return std::unexpected(std::string("Pas dans un dossier Kelvor"));
    auto bundle = bin.parent_path();
    struct stat info {};
    if (::lstat((bundle / BUNDLE_MARKER).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::unexpected(std::string("Pas dans un dossier Kelvor"));
    }
    // The staged copy and the renamed old bundle need a parent folder; a program in "/bin" would
    // give "/" as its bundle, which has none.
    if (bundle == bundle.root_path() || !bundle.has_parent_path()) {
        return std::unexpected(std::string("Dossier parent introuvable"));
    }
    return bundle;
}

std::string download_page_url(std::string_view base_url) {
    return fmt::format("{}/telechargement/{}?platform={}", base_url, "kelvor", build::UPDATE_TARGET);
}

// Runs a program to its end and, when it fails, returns what it wrote on stderr, after the label.
// The first argument is looked up in PATH, so the list must not be empty.
std::expected<void, std::string> run_install_step(const std::vector<std::string>& arguments, std::string_view label) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("{} : {}", label, system_text(errno)));
    std::vector<std::string> args = arguments;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    pid_t child = 0;
    int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (error != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(fmt::format("{} : {}", label, system_text(error)));
    }
    std::string captured;
    char chunk[4096];
    // Reads until end of file, which can come only because this process has closed its own writing
    // end. Past the cap, pieces are read and dropped, so a talkative child never blocks on a full
    // pipe. The cap is tested before appending: the text can reach 65535 + 4096 = 69631 bytes.
    for (;;) {
        ssize_t n = ::read(pipe_fds[0], chunk, sizeof chunk);
        if (n > 0) {
            if (captured.size() < 65536) captured.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::string text = utf8_sanitized(captured);
    return std::unexpected(fmt::format("{} : {}", label, trim_white(text)));
}

std::expected<std::filesystem::path, std::string> stage_new_bundle(const std::filesystem::path& mount_point,
                                                                   const std::filesystem::path& bundle,
                                                                   std::string_view version) {
    std::error_code ec;
    std::filesystem::directory_iterator entries(mount_point, ec);
    if (ec) return std::unexpected(ec.message());
    std::filesystem::path found;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // is_directory follows links, so the link test is needed to skip a link that points to a
        // folder.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec) || entry_ec) continue;
        struct stat info {};
        if (::lstat((it->path() / BUNDLE_MARKER).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            found = it->path();
            break;
        }
    }
    if (found.empty()) return std::unexpected(std::string("Kelvor introuvable dans le .tar.gz"));
    // A signed image of another version than the one offered (an older release served again, a
    // mislabelled package) would be installed and then offered again at every start.
    auto inside = read_bundle_version(found);
    // An unreadable marker gives no version, which differs from every announced one and is refused
    // here too.
    if (inside != version) {
        return std::unexpected(fmt::format("Le .tar.gz contient la version {} et non la version annoncée {}",
                                           inside.value_or("illisible"), version));
    }
    // Standing beside the bundle, the copy normally shares its file system, so the script's move
    // is a rename and not a second copy.
    auto staging = bundle.parent_path() / STAGING_NAME;
    // A leftover must go first: cp would place the new bundle inside an existing folder instead of
    // making it the staged bundle.
    std::filesystem::remove_all(staging, ec);
    if (auto copied = run_install_step({"/bin/cp", "-a", "--", found.string(), staging.string()},
                                       "Copie de la nouvelle version");
        !copied) {
        std::filesystem::remove_all(staging, ec);  // a half copy (full disk) is never left to be swapped in
        return std::unexpected(copied.error());
    }
    return staging;
}

std::expected<void, std::string> verify_update_image(std::string_view image, std::string_view public_key_base64,
                                                     std::string_view signature_base64) {
    // Key and signature are each minisign text wrapped in base64: the wrapping is removed, the
    // text checked as UTF-8, then parsed.
    auto key_bytes = base64_decode(public_key_base64);
    std::optional<MinisignKey> key;
    if (key_bytes) {
        std::string_view key_text(reinterpret_cast<const char*>(key_bytes->data()), key_bytes->size());
        if (is_valid_utf8(key_text)) key = parse_minisign_key(key_text);
    }
    if (!key) return std::unexpected(std::string("Clé publique invalide"));

    auto signature_bytes = base64_decode(trim_white(signature_base64));
    if (!signature_bytes) return std::unexpected(std::string("Signature illisible"));
    std::string_view signature_text(reinterpret_cast<const char*>(signature_bytes->data()), signature_bytes->size());
    if (!is_valid_utf8(signature_text)) return std::unexpected(std::string("Signature illisible"));
    auto signature = parse_minisign_signature(signature_text);
    if (!signature || !minisign_verify(*key, *signature, image)) return std::unexpected(std::string(SIGNATURE_REFUSED));
    return {};
}

// Gives "opened" when the download page is the way, "restarting" when the script is waiting for
// this process to end, or an error text. Callbacks left unset are skipped, but `client` is needed
// for the download.
std::expected<std::string, std::string> run_update_install(const InstallContext& context) {
    bool expected = false;
    if (!install_running().compare_exchange_strong(expected, true)) {
        return std::unexpected(std::string("Mise à jour déjà en cours"));
    }
    // Declared after the flag was won, so a refused second call does not free the first one's
    // flag. Each return below frees it unless `keep` is set.
    struct Release {
        bool keep = false;
        ~Release() {
            if (!keep) install_running().store(false);
        }
    } release;

    auto fall_back = [&context]() -> std::expected<std::string, std::string> {
        if (context.open_page) context.open_page(context.download_page);
        return std::string("opened");
    };

    // 1-2. Where the application lies, and whether it can be replaced there.
    auto bundle = bundle_of_executable(context.executable);
    if (!bundle || is_on_mounted_volume(*bundle)) return fall_back();
    auto parent = bundle->parent_path();
    // Creating a real file tests the parent folder, where the script will rename both bundles.
    // O_EXCL refuses a name already present, which also leads to the download page.
    auto probe = parent / fmt::format(".kelvor-write-test-{}", context.pid);
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fall_back();
    ::close(fd);
    ::unlink(probe.c_str());
    // Moving the folder also rewrites its "..": the bundle itself must be writable too.
    if (::access(bundle->c_str(), W_OK) != 0) return fall_back();

    // 3. The pending update.
    std::optional<PendingUpdate> pending;
    {
        // The guard ends with this block, before `fetch` runs: fetch_update locks the same mutex,
        // which one thread must not lock twice.
        auto guard = lock_pending_update();
        pending = clone_pending_update(guard);
    }
    if (!pending) {
        auto checked = context.fetch ? context.fetch() : UpdateCheck(std::nullopt);
        if (!checked) return std::unexpected(checked.error());
        if (!*checked) return std::unexpected(std::string("Kelvor est déjà à jour"));
        auto guard = lock_pending_update();
        // The check's reply lacks the address and signature, so the full record is read back from
        // the slot. Another check may have emptied it in between, hence the test.
        pending = clone_pending_update(guard);
        if (!pending) return std::unexpected(std::string("Mise à jour introuvable"));
    }
    // A pending update always comes from a checked manifest; the version names files below.
    if (!is_safe_update_version(pending->info.version)) {
        return std::unexpected(std::string("Mise à jour annoncée avec une version invalide"));
    }

    // 4-5. Download and verification, in memory only.
    auto image = download_image(context, pending->url);
    if (!image) return std::unexpected(image.error());
    if (image->size() < SMALLEST_IMAGE) return std::unexpected(std::string("Le fichier reçu est incomplet"));
    if (auto verified = verify_update_image(*image, context.public_key, pending->signature); !verified) {
        return std::unexpected(verified.error());
    }

    // 6-13. On disk.
    if (context.installing) context.installing(pending->info.version);
    if (auto done = install_on_disk(context, *image, pending->info.version, *bundle); !done) {
        // Nothing of a failed attempt stays: the installed bundle was never touched, and the work
        // folder (the image, a partly extracted tree) goes now rather than at the next start.
        std::error_code ec;
        std::filesystem::remove_all(context.work_dir, ec);
        if (context.report) context.report(fmt::format("Mise à jour Linux : {}", done.error()));
        return fall_back();
    }

    // 14. The process ends shortly; the lock stays taken until then.
    release.keep = true;
    if (context.exit_soon) context.exit_soon();
    return std::string("restarting");
}

// Frees the flag that a "restarting" result leaves taken. Calling it while an installation runs
// would let a second one share its folders.
void allow_next_update_install() { install_running().store(false); }

std::string update_public_key() {
#ifdef KELVOR_TEST_HOOKS
    if (const char* key = std::getenv("KELVOR_TEST_MINISIGN_PUBKEY"); key && *key) return key;
#endif
    return build::MINISIGN_PUBKEY;
}

std::expected<std::string, std::string> run_update_install(App& app) {
    InstallContext context;
    context.client = &http_agent();
    std::error_code ec;
    // If the link cannot be read, the path stays empty, bundle_of_executable fails and the
    // download page opens.
    context.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    context.work_dir = app.paths.private_tmp.empty() ? std::filesystem::path() : app.paths.private_tmp / "kelvor-update";
    context.public_key = update_public_key();
    context.download_page = download_page_url(service_base_url());
    context.pid = static_cast<long>(::getpid());
    context.fetch = [] { return fetch_update(); };
    // The callbacks keep this pointer, and the quitting thread uses it after the function has
    // returned: the app must live at least until then.
    App* handle = &app;
    context.progress = [handle](std::uint64_t received, std::uint64_t total) {
        if (!handle->ports.events) return;
        try {
            handle->ports.events->emit("update-progress", Json::array({received, total}));
        } catch (...) {
        }
    };
    context.installing = [handle](const std::string& version) {
        if (!handle->ports.events) return;
        try {
            handle->ports.events->emit("update-installing", Json(version));
        } catch (...) {
        }
    };
    context.open_page = [handle](const std::string& url) {
        if (handle->ports.opener) (void)handle->ports.opener->open(url);
    };
    context.report = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    context.exit_soon = [handle] {
        // Detached, so the caller gets "restarting" at once and has 800 ms to pass it on before
        // the process is asked to quit.
        std::thread([handle] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            if (handle->ports.quit) handle->ports.quit(0);
        }).detach();
    };
    if (context.work_dir.empty()) {
        // Without a private folder nothing is written: the download page is the way.
        context.open_page(context.download_page);
        return std::string("opened");
    }
    return run_update_install(context);
}

}  // namespace kelvor
