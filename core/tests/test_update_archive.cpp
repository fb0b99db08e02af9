// Extracting an update image never writes outside its folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "support/update_fixtures.h"
#include "update/archive.h"

using namespace kelvor;
using namespace kelvor::testing;

namespace {

// Filled by position in the cases, which is why links leave an empty content before their target.
struct Entry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string content;      // regular files
    std::string link;         // symbolic link target
    // Names the target by its path from the root of the archive, not from the folder of the link.
    // Such an entry keeps the type AE_IFREG.
    std::string hardlink;     // hard link target
};

// Writes names and targets exactly as given, so paths that climb or start at / really reach the
// image. It returns void because ASSERT needs that; a failed ASSERT leaves this function only, and
// the calling test goes on.
void write_tar(const std::filesystem::path& path, const std::vector<Entry>& entries) {
    struct archive* a = archive_write_new();
    // libarchive wants the filter and the format chosen before the output is opened.
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.type == AE_IFDIR ? 0755 : 0644);
        if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
        if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, 0x0103);
        // The size is part of the header, so it must be set before that is written. Folders, links
        // and devices carry no data and declare 0; a wrong size would put the following entries
        // out of step.
        archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? e.content.size() : 0);
        archive_write_header(a, entry);
        if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

struct HostileCase {
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::vector<Entry> entries;
    std::string error;  // this project's own refusal, so that its check never rests on libarchive's alone
};
// GoogleTest finds this by argument type, so it must stay in the namespace of HostileCase. It
// makes a failure show the name instead of the raw bytes of the struct.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }


class HostileArchive : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileArchive, IsRefusedAndNothingLandsOutsideItsFolder) {
    TempDir dir;
    // Two levels deep on purpose: a file that climbs one or two levels above the volume still
    // lands in the temporary folder, where the listings below would show it. Kelvor/../../evil,
    // for example, would appear as work/evil.
    auto root = dir / "work" / "volume";
    std::filesystem::create_directories(root);
    auto image = dir / "work" / "image.tar.gz";
    write_tar(image, GetParam().entries);

    auto extracted = extract_update_archive(image, root);
    ASSERT_FALSE(extracted.has_value());
    // The message names the first entry refused. In file_through_symlink that is the link
    // Kelvor/up, so the file behind it is not what stops the extraction.
    EXPECT_EQ(extracted.error(), GetParam().error);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"work"}));
    EXPECT_EQ(names_in(dir / "work"), (std::vector<std::string>{"image.tar.gz", "volume"}));
    // An absolute path would miss the temporary folder altogether, so this place is checked
    // separately.
    EXPECT_FALSE(std::filesystem::exists("/tmp/kelvor-escaped-by-archive"));
}

// In symlink_chain, l leads back to Kelvor. Read as plain text, a/b/l/../../../.. ends at the
// volume itself; followed through l, the four steps up start from Kelvor and end three levels
// above the volume. In the later-link case, d/.. is Kelvor while d is a folder, but once d leads
// to the volume through a/l it points above it. The hard link case moves the target ".." from
// Kelvor, where it means the volume, to the volume's own level, where it means its parent.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileArchive,
    ::testing::Values(
        HostileCase{"dot_dot_file", {{"Kelvor/", AE_IFDIR}, {"Kelvor/../../evil", AE_IFREG, "x"}},
                    "Chemin refusé dans l’archive : Kelvor/../../evil"},
        HostileCase{"leading_dot_dot", {{"../evil", AE_IFREG, "x"}}, "Chemin refusé dans l’archive : ../evil"},
        HostileCase{"absolute_file", {{"/tmp/kelvor-escaped-by-archive", AE_IFREG, "x"}},
                    "Chemin refusé dans l’archive : /tmp/kelvor-escaped-by-archive"},
        HostileCase{"absolute_symlink", {{"Kelvor/", AE_IFDIR}, {"Kelvor/etc", AE_IFLNK, "", "/etc"}},
                    "Lien refusé dans l’archive : Kelvor/etc"},
        HostileCase{"climbing_symlink", {{"Kelvor/", AE_IFDIR}, {"Kelvor/up", AE_IFLNK, "", "../../.."}},
                    "Lien refusé dans l’archive : Kelvor/up"},
        HostileCase{"file_through_symlink",
                    {{"Kelvor/", AE_IFDIR}, {"Kelvor/up", AE_IFLNK, "", "../.."}, {"Kelvor/up/evil", AE_IFREG, "x"}},
                    "Lien refusé dans l’archive : Kelvor/up"},
        // Each link alone stays inside; through the first, the second climbs above the folder.
        HostileCase{"symlink_chain",
                    {{"Kelvor/a/b/", AE_IFDIR},
                     {"Kelvor/a/b/l", AE_IFLNK, "", "../.."},
                     {"Kelvor/esc", AE_IFLNK, "", "a/b/l/../../../.."}},
                    "Lien refusé dans l’archive : Kelvor/esc"},
        // The same through a link that only comes after it, in place of an empty folder.
        HostileCase{"symlink_through_a_later_link",
                    {{"Kelvor/a/", AE_IFDIR},
                     {"Kelvor/a/l", AE_IFLNK, "", "../.."},
                     {"Kelvor/d/", AE_IFDIR},
                     {"Kelvor/esc", AE_IFLNK, "", "d/.."},
                     {"Kelvor/d", AE_IFLNK, "", "a/l"}},
                    "Lien refusé dans l’archive : Kelvor/esc"},
        // A hard link gives a symbolic link a second place, where its ".." climbs out.
        HostileCase{"hardlink_to_a_symlink",
                    {{"Kelvor/", AE_IFDIR}, {"Kelvor/l", AE_IFLNK, "", ".."}, {"hl", AE_IFREG, "", "", "Kelvor/l"}},
                    "Lien refusé dans l’archive : hl"},
        HostileCase{"absolute_hardlink", {{"Kelvor/", AE_IFDIR}, {"Kelvor/pw", AE_IFREG, "", "", "/etc/passwd"}},
                    "Lien refusé dans l’archive : Kelvor/pw"},
        HostileCase{"climbing_hardlink", {{"Kelvor/", AE_IFDIR}, {"Kelvor/pw", AE_IFREG, "", "", "../../x"}},
                    "Lien refusé dans l’archive : Kelvor/pw"},
        HostileCase{"character_device", {{"Kelvor/", AE_IFDIR}, {"Kelvor/null", AE_IFCHR}},
                    "Fichier spécial refusé dans l’archive : Kelvor/null"},
        HostileCase{"fifo", {{"Kelvor/", AE_IFDIR}, {"Kelvor/pipe", AE_IFIFO}},
                    "Fichier spécial refusé dans l’archive : Kelvor/pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refusals: links as such, and ".." in a target, are fine while they stay
// inside.
TEST(UpdateArchive, OrdinaryBundleWithInnerLinksIsExtracted) {
    TempDir dir;
    auto root = dir / "volume";
    std::filesystem::create_directories(root);
    // From Kelvor/share/doc, ../../bin/kelvor climbs to Kelvor and comes down again. No entry
    // exists for share or doc, so the extraction has to create missing parent folders itself.
    write_tar(dir / "image.tar.gz", {{"Kelvor/", AE_IFDIR},
                                     {"Kelvor/bin/", AE_IFDIR},
                                     {"Kelvor/bin/kelvor", AE_IFREG, "#!/bin/sh\n"},
                                     {"Kelvor/bin/k", AE_IFLNK, "", "kelvor"},
                                     {"Kelvor/share/doc/up", AE_IFLNK, "", "../../bin/kelvor"},
                                     {"Kelvor/bin/same", AE_IFREG, "", "", "Kelvor/bin/kelvor"},
                                     {"Kelvor/.kelvor-bundle", AE_IFREG, "1.3.1\n"}});
    auto extracted = extract_update_archive(dir / "image.tar.gz", root);
    ASSERT_TRUE(extracted.has_value()) << extracted.error();
    EXPECT_EQ(read_text(root / "Kelvor" / ".kelvor-bundle"), "1.3.1\n");
    // Reading through k and same proves that both links lead to the program's content, not merely
    // that they exist.
    EXPECT_EQ(read_text(root / "Kelvor" / "bin" / "k"), "#!/bin/sh\n");
    EXPECT_EQ(read_text(root / "Kelvor" / "bin" / "same"), "#!/bin/sh\n");
    // Checks the link itself, since a copy of its target would read the same.
    EXPECT_TRUE(std::filesystem::is_symlink(root / "Kelvor" / "share" / "doc" / "up"));
}

TEST(UpdateArchive, SizeCapStopsAnOversizedImage) {
    TempDir dir;
    std::filesystem::create_directories(dir / "volume");
    // 4096 equal letters shrink to far less than 1024 bytes under gzip, so only a limit on the
    // unpacked size can stop this image.
    write_tar(dir / "image.tar.gz", {{"Kelvor/big", AE_IFREG, std::string(4096, 'a')}});
    ExtractLimits limits;
    limits.max_bytes = 1024;
    auto extracted = extract_update_archive(dir / "image.tar.gz", dir / "volume", limits);
    ASSERT_FALSE(extracted.has_value());
    EXPECT_EQ(extracted.error(), "Archive trop grande");
}

}  // namespace
