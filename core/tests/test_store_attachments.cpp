/*
 * Exercises a deadline's photo and its attached documents through the store's commands. A document
 * arrives as a data URL, is decoded and checked, and is stored with its name, type and size; from
 * there it can be listed, returned as a data URL, or written to a private file that is handed to
 * the opener. The tests compare replies, rows and files on disk, including the refusals and their
 * texts. The file naming used for opening is also tested on its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "db/attachments.h"
#include "lib/utf8.h"
#include "test_store_fixture.h"

namespace kelvor {
namespace {

namespace fs = std::filesystem;

class Attachments : public testing::StoreTest {
protected:
    // Returns the whole result, since tests look at the refresh flag as well as the reply.
    testing::CommandResult add(int64_t deadline, const std::string& name, const std::string& data) {
        return run("add_attachment", {{"id", deadline}, {"name", name}, {"data", data}});
    }
    static std::string url(const std::string& bytes, const std::string& head = "data:application/pdf;base64") {
        return head + "," + base64_encode(bytes);
    }
    // Uses lstat so that a symbolic link would report its own mode and not its target's; the mask
    // drops the file type bits.
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
};

TEST_F(Attachments, PhotoIsReadBackAsADataUrl) {
    int64_t plain = create();
    int64_t empty = create({{"photo", "data:image/png;base64,"}});
    int64_t untyped = create({{"photo", "data:;base64,Zg=="}});
    int64_t legacy = create({{"photo", "data:image/png;base64,Zm8="}});
    // Imitates a row without a recorded type. It reads back as image/jpeg, whereas a type sent
    // empty, as in the untyped case, stays empty.
    exec(fmt::format("UPDATE deadlines SET photo_mime = NULL WHERE id = {}", legacy));

    // An unknown deadline answers null just like one without a photo; it is no error.
    EXPECT_EQ(run("get_photo", {{"id", 999}}).reply.value(), nullptr);
    EXPECT_EQ(run("get_photo", {{"id", plain}}).reply.value(), nullptr);
    EXPECT_EQ(run("get_photo", {{"id", empty}}).reply.value(), "data:image/png;base64,");
    // A photo of zero bytes still counts as a photo, so presence must not be judged by length.
    EXPECT_TRUE(load_deadline(db(), empty)->has_photo);
    EXPECT_EQ(run("get_photo", {{"id", untyped}}).reply.value(), "data:;base64,Zg==");
    EXPECT_EQ(run("get_photo", {{"id", legacy}}).reply.value(), "data:image/jpeg;base64,Zm8=");
    EXPECT_FALSE(run("get_photo", {{"id", plain}}).refresh);
}

struct DocumentCase {
    const char* name;
    std::string data;
    // Holds the expected media type when size is zero or more, and the expected error text when it
    // is -1.
    std::string mime_or_error;
    int64_t size = -1;  // -1: refused
};

TEST_F(Attachments, AddingReadsTheDataUrl) {
    // The media type is taken only when the part before the comma has both the "data:" prefix and
    // the ";base64" suffix and is not empty between them; otherwise application/octet-stream is
    // used. The payload is strict whatever the prefix: "Zm9v" gives the 3 bytes "foo", but a stray
    // fifth character, missing padding or a line break is refused.
    const DocumentCase cases[] = {
        {"pdf", "data:application/pdf;base64,Zm9v", "application/pdf", 3},
        {"empty media type", "data:;base64,Zm9v", "application/octet-stream", 3},
        {"no prefix", "application/pdf;base64,Zm9v", "application/octet-stream", 3},
        {"no base64 suffix", "data:application/pdf,Zm9v", "application/octet-stream", 3},
        {"empty payload", "data:text/plain;base64,", "text/plain", 0},
        {"no comma", "data:application/pdf;base64", "Fichier illisible"},
        {"unpadded payload", "data:application/pdf;base64,Zm9vY", "Fichier illisible"},
        {"broken over lines", "data:application/pdf;base64,Zm9v\nYmFy", "Fichier illisible"},
        {"no prefix, bad payload", "x,Zg", "Fichier illisible"},
    };
    int64_t deadline = create();
    for (const auto& c : cases) {
        auto result = add(deadline, "doc", c.data);
        EXPECT_FALSE(result.refresh);
        if (c.size < 0) {
            ASSERT_FALSE(result.reply.has_value()) << c.name;
            EXPECT_EQ(result.reply.error(), c.mime_or_error) << c.name;
        } else {
            ASSERT_TRUE(result.reply.has_value()) << c.name << ": " << result.reply.error();
            EXPECT_EQ((*result.reply)["mime"], c.mime_or_error) << c.name;
            EXPECT_EQ((*result.reply)["size"], c.size) << c.name;
        }
    }
}

TEST_F(Attachments, AnswerListAndDataOfADocument) {
    set_fixed_clock(testing::at(2025, 3, 10, 9, 0, 0));
    int64_t deadline = create();
    // The no-break space at the end must go too, so trimming covers more than ASCII blanks.
    auto first = add(deadline, "  Scan recto \u00a0", url("abc"));
    ASSERT_TRUE(first.reply.has_value());
    // Comparing the text, not the parsed object, also fixes the key names and their order.
    EXPECT_EQ(to_text(*first.reply),
              fmt::format("{{\"id\":1,\"deadlineId\":{},\"name\":\"Scan recto\",\"mime\":\"application/pdf\","
                          "\"size\":3,\"createdAt\":\"2025-03-10T09:00:00\"}}",
                          deadline));
    set_fixed_clock(testing::at(2025, 3, 10, 8, 0, 0));  // earlier timestamp: listed first
    ASSERT_TRUE(add(deadline, "b", url("b")).reply.has_value());
    set_fixed_clock(testing::at(2025, 3, 10, 9, 0, 0));  // same second as the first: after it by id
    ASSERT_TRUE(add(deadline, "c", url("c")).reply.has_value());

    auto list = run("list_attachments", {{"id", deadline}});
    ASSERT_TRUE(list.reply.has_value());
    std::vector<std::string> names;
    for (const auto& a : *list.reply) names.push_back(a["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "Scan recto", "c"}));
    // An unknown deadline gives an empty list, not an error.
    EXPECT_EQ(to_text(run("list_attachments", {{"id", 999}}).reply.value()), "[]");

    // "YWJj" is "abc" encoded again, with the stored type put back in front. Unlike a missing
    // photo, a missing document is an error.
    EXPECT_EQ(run("get_attachment_data", {{"attachmentId", 1}}).reply.value(), "data:application/pdf;base64,YWJj");
    EXPECT_EQ(run("get_attachment_data", {{"attachmentId", 99}}).reply.error(), "Document introuvable");
}

TEST_F(Attachments, NamesAreTrimmedDefaultedAndCut) {
    auto repeat = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    int64_t deadline = create();
    // A name of blanks alone is empty after trimming and takes the default. The limit counts
    // characters, not bytes: 125 times "é" is 250 bytes and is stored as 120 characters in 240
    // bytes.
    const std::pair<std::string, std::string> cases[] = {
        {"   ", "Document"},
        {"", "Document"},
        {std::string(130, 'n'), std::string(120, 'n')},
        {"  " + repeat("é", 125) + "  ", repeat("é", 120)},  // trimmed first, then cut by characters
    };
    for (const auto& [sent, stored] : cases) {
        auto result = add(deadline, sent, url("x"));
        ASSERT_TRUE(result.reply.has_value());
        EXPECT_EQ((*result.reply)["name"], stored);
    }
}

TEST_F(Attachments, LimitsHoldAtTheirExactBoundaries) {
    int64_t deadline = create();
    // The limit applies to the decoded bytes; the base64 text sent here is about a third longer
    // and still passes.
    auto exact = add(deadline, "big", url(std::string(DOCUMENT_MAX_BYTES, 'd')));
    ASSERT_TRUE(exact.reply.has_value()) << exact.reply.error();
    EXPECT_EQ((*exact.reply)["size"], static_cast<int64_t>(DOCUMENT_MAX_BYTES));
    auto over = add(deadline, "bigger", url(std::string(DOCUMENT_MAX_BYTES + 1, 'd')));
    EXPECT_EQ(over.reply.error(), "Document trop lourd (20 Mo maximum)");

    // Starts at 1 because "big" already holds the first of the 20 places.
    for (int i = 1; i < 20; ++i) ASSERT_TRUE(add(deadline, "n", url("x")).reply.has_value()) << i;
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM attachments WHERE deadline_id = {}", deadline)), 20);
    EXPECT_EQ(add(deadline, "21st", url("x")).reply.error(), "20 documents maximum par échéance");
    // The size is checked before the count.
    EXPECT_EQ(add(deadline, "21st", url(std::string(DOCUMENT_MAX_BYTES + 1, 'd'))).reply.error(),
              "Document trop lourd (20 Mo maximum)");

    // Frees one place, which lets the next add succeed at the limit.
    auto removed = run("delete_attachment", {{"attachmentId", (*exact.reply)["id"].get<int64_t>()}});
    ASSERT_TRUE(removed.reply.has_value());
    EXPECT_EQ(*removed.reply, nullptr);
    EXPECT_FALSE(removed.refresh);
    EXPECT_TRUE(add(deadline, "again", url("x")).reply.has_value());
    // Deleting an unknown document answers null, so repeating a deletion does no harm.
    EXPECT_EQ(run("delete_attachment", {{"attachmentId", 12345}}).reply.value(), nullptr);
}

TEST_F(Attachments, AddingTouchesTheDeadlineAndDeletingDoesNot) {
    set_fixed_clock(testing::at(2025, 3, 10, 9, 0, 0));
    int64_t deadline = create();
    set_fixed_clock(testing::at(2025, 3, 11, 7, 30, 0));
    auto added = add(deadline, "a", url("a"));
    ASSERT_TRUE(added.reply.has_value());
    EXPECT_EQ(load_deadline(db(), deadline)->updated_at, "2025-03-11T07:30:00");
    EXPECT_EQ(load_deadline(db(), deadline)->attachments, 1);
    // A third day, so that a deletion touching the deadline would show: updated_at must stay at 11
    // March while the document count drops to 0.
    set_fixed_clock(testing::at(2025, 3, 12, 7, 30, 0));
    ASSERT_TRUE(run("delete_attachment", {{"attachmentId", (*added.reply)["id"]}}).reply.has_value());
    EXPECT_EQ(load_deadline(db(), deadline)->updated_at, "2025-03-11T07:30:00");
    EXPECT_EQ(load_deadline(db(), deadline)->attachments, 0);

    // A deadline that does not exist gets nothing: no orphan documents that nothing would ever clean.
    auto orphan = add(4242, "orphan", url("o"));
    ASSERT_FALSE(orphan.reply.has_value());
    EXPECT_EQ(orphan.reply.error(), "Échéance introuvable");
    // Counts the rows as well, since an error reply alone would not prove that the insert was left
    // out.
    EXPECT_EQ(count("SELECT COUNT(*) FROM attachments WHERE deadline_id = 4242"), 0);
}

TEST_F(Attachments, OpeningWritesAPrivateFileAndHandsItToTheOpener) {
    int64_t deadline = create();
    auto added = add(deadline, "Carte: recto/verso \"v2\"\x01\t|*?<>\\é", url("%PDF"));
    ASSERT_TRUE(added.reply.has_value());
    int64_t id = (*added.reply)["id"];
    auto result = run("open_attachment", {{"attachmentId", id}});
    ASSERT_TRUE(result.reply.has_value()) << result.reply.error();
    EXPECT_EQ(*result.reply, nullptr);
    EXPECT_FALSE(result.refresh);

    fs::path folder = app_.paths.private_tmp / "kelvor-documents";
    // Each forbidden or control character becomes its own underscore, without merging: the nine
    // after "v2" stand for the quote, 0x01, the tab and the six symbols up to the backslash. The
    // id in front keeps documents of the same name apart.
    fs::path file = folder / fmt::format("{}-Carte_ recto_verso _v2_________é", id);
    ASSERT_EQ(opener_->opened, std::vector<std::string>{file.string()});
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "%PDF");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);

    // Opening again rewrites the same file, tightening a loosened mode.
    ::chmod(file.c_str(), 0644);
    ::chmod(folder.c_str(), 0755);
    // The modes loosened just above must be tightened on folder and file alike, so the command
    // cannot rely on having created them.
    ASSERT_TRUE(run("open_attachment", {{"attachmentId", id}}).reply.has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(opener_->opened.size(), 2u);

    EXPECT_EQ(run("open_attachment", {{"attachmentId", 999}}).reply.error(), "Document introuvable");
    // The opener's own error text becomes the reply.
    opener_->fail_with = "aucune application";
    EXPECT_EQ(run("open_attachment", {{"attachmentId", id}}).reply.error(), "aucune application");
}

TEST_F(Attachments, DocumentsFolderRefusesAPlantedLink) {
    int64_t deadline = create();
    auto added = add(deadline, "passeport.pdf", url("secret"));
    int64_t id = (*added.reply)["id"];
    fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(app_.paths.private_tmp);
    // The link stands where the documents folder belongs. If it were followed, the document would
    // land in "elsewhere", hence the check that this folder stays empty and that nothing is
    // opened.
    fs::create_directory_symlink(elsewhere, app_.paths.private_tmp / "kelvor-documents");

    auto result = run("open_attachment", {{"attachmentId", id}});
    ASSERT_FALSE(result.reply.has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(opener_->opened.empty());

    // A link planted in place of the file itself is not followed either.
    fs::remove(app_.paths.private_tmp / "kelvor-documents");
    fs::create_directory(app_.paths.private_tmp / "kelvor-documents");
    // The stream below lives in its own block, so "keep" is on disk before the command runs.
    fs::path target = elsewhere / "victim";
    { std::ofstream(target) << "keep"; }
    // The link must bear exactly the name the command will write, id and dash included, or it
    // would not be in the way. Following it would replace "keep" in the target.
    fs::create_symlink(target, app_.paths.private_tmp / "kelvor-documents" / fmt::format("{}-passeport.pdf", id));
    EXPECT_FALSE(run("open_attachment", {{"attachmentId", id}}).reply.has_value());
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

TEST_F(Attachments, DocumentsFolderOfAnotherUserIsRefused) {
    // Giving a folder to another user takes root rights, so the test is skipped without them.
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand the folder to another user";
    int64_t deadline = create();
    int64_t id = (*add(deadline, "a", url("a")).reply)["id"];
    fs::path folder = app_.paths.private_tmp / "kelvor-documents";
    fs::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
    // Root could write into this folder whatever its mode, so the refusal has to come from
    // comparing the owner.
    EXPECT_FALSE(run("open_attachment", {{"attachmentId", id}}).reply.has_value());
    EXPECT_TRUE(opener_->opened.empty());
}

TEST(DocumentFileName, ReplacesForbiddenAndControlCharacters) {
    EXPECT_EQ(document_file_name(7, "a/b\\c:d*e?f\"g<h>i|j"), "7-a_b_c_d_e_f_g_h_i_j");
    // The explicit length keeps the embedded NUL, which would otherwise end the literal. U+0085
    // takes two bytes in UTF-8 but yields a single underscore, so characters are replaced, not
    // bytes.
    EXPECT_EQ(document_file_name(7, std::string("x\0y\ny\x7f", 6) + "\u0085z"), "7-x_y_y__z");
    EXPECT_EQ(document_file_name(12, "Relevé 2025.pdf"), "12-Relevé 2025.pdf");
    // Behind the id prefix, two dots are an ordinary file name and no longer mean the parent
    // folder.
    EXPECT_EQ(document_file_name(3, ".."), "3-..");
    // 120 two-byte characters plus an extension would pass the system's 255-byte limit.
    std::string long_name;
    // This makes 260 bytes; with "42-" and ".pdf" the full name would take 267. The middle is
    // shortened while prefix and extension survive.
    for (int i = 0; i < 130; ++i) long_name += "é";
    std::string shortened = document_file_name(42, long_name + ".pdf");
    EXPECT_LE(shortened.size(), 255u);
    EXPECT_EQ(shortened.substr(shortened.size() - 4), ".pdf");
    EXPECT_EQ(shortened.substr(0, 5), "42-\xc3\xa9");
    EXPECT_EQ(utf8_sanitized(shortened), shortened);  // never cut inside a character
}

}  // namespace
}  // namespace kelvor
