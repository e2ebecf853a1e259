// SPDX-License-Identifier: MIT
#include "shell/download_names.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

// Separators and characters such as "?" and "*" become "_", control characters vanish, and leading
// dots and outer blanks are cut. So "../../etc/passwd" first turns into ".._.._etc_passwd" and
// then loses its two leading dots. Windows device names get a "_" in front in either case and with
// any extension, but "console" and "COM0" are not among them. If nothing is left, the name is
// "download".
TEST(SafeDownloadName, makes_one_harmless_name_of_what_is_suggested) {
    struct Case {
        // A std::string rather than a char pointer, so that a row can carry a NUL byte with an
        // explicit length.
        std::string suggested;
        std::string safe;
    };
    const Case cases[] = {
        {"report.csv", "report.csv"},
        {"Q3 report (final).pdf", "Q3 report (final).pdf"},
        {"Bericht über März.zip", "Bericht über März.zip"},
        {"../../etc/passwd", "_.._etc_passwd"},
        {"..\\..\\boot.ini", "_.._boot.ini"},
        {"/absolute/path.txt", "_absolute_path.txt"},
        {".bashrc", "bashrc"},
        {"...hidden", "hidden"},
        {"  spaced out  ", "spaced out"},
        {"name.", "name"},
        {"a\nb\rc\td.txt", "abcd.txt"},
        {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
        {"bell\x07\x1b[31m.txt", "bell[31m.txt"},
        {"invoice\u202Efdp.exe", "invoicefdp.exe"}, // would show as "invoiceexe.pdf"
        {"what?<is>:this|\"*.txt", "what__is__this___.txt"},
        {"bad\xff\xfeutf8.txt", "bad\uFFFD\uFFFDutf8.txt"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"com1.csv", "_com1.csv"},
        {"console.txt", "console.txt"},
        {"COM0", "COM0"},
        {"", "download"},
        {"...", "download"},
        {"\x01\x02", "download"},
        {"/", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_download_name(c.suggested), c.safe) << c.suggested;
}

// The name is cleaned first and its ending judged afterwards. That is why "site.url." still gets
// ".txt", while "site.url:stream" has become "site.url_stream" and needs none. Endings match in
// either case, but of the .ini files only one named exactly "desktop.ini" counts.
TEST(DownloadName, files_that_act_when_shown_get_a_text_extension) {
    struct Case {
        std::string suggested;
        std::string saved;
    };
    const Case cases[] = {
        {"site.url", "site.url.txt"},
        {"Invoice.URL", "Invoice.URL.txt"},
        {"report.pdf.lnk", "report.pdf.lnk.txt"},
        {"explorer.scf", "explorer.scf.txt"},
        {"pinned.website", "pinned.website.txt"},
        {"Documents.library-ms", "Documents.library-ms.txt"},
        {"share.searchConnector-ms", "share.searchConnector-ms.txt"},
        {"wifi.SettingContent-ms", "wifi.SettingContent-ms.txt"},
        {"desktop.ini", "desktop.ini.txt"},
        {"Desktop.INI", "Desktop.INI.txt"},
        {"firefox.desktop", "firefox.desktop.txt"},
        {"photos.directory", "photos.directory.txt"},
        {"site.url.", "site.url.txt"},     // Windows would drop the dot and run the shortcut
        {"site.url   ", "site.url.txt"},
        {"../Startup/run.lnk", "_Startup_run.lnk.txt"},
        {"site.url:stream", "site.url_stream"}, // no longer a shortcut
        {"my.desktop.ini", "my.desktop.ini"},
        {"notes.url.txt", "notes.url.txt"},
        {"link.urls", "link.urls"},
        {".desktop", "desktop"},           // the leading dot goes: a plain name
        {"report.csv", "report.csv"},
    };
    for (const auto& c : cases) {
        const DownloadName saved = download_name(c.suggested);
        EXPECT_EQ(saved.name, c.saved) << c.suggested;
        // The flag must be set exactly when the extra extension was added, that is, when the
        // result differs from the merely cleaned name.
        EXPECT_EQ(saved.defused, saved.name != safe_download_name(c.suggested)) << c.suggested;
    }
    // acts_when_shown judges a name as it is given, so the leading dot counts here, although
    // download_name would remove it. Trailing dots and blanks are ignored, as in "run.LNK . ".
    EXPECT_TRUE(acts_when_shown(".directory")); // the file a folder view reads
    EXPECT_TRUE(acts_when_shown("run.LNK . "));
    // Without a dot this is a whole name and not an extension.
    EXPECT_FALSE(acts_when_shown("lnk"));
    EXPECT_FALSE(acts_when_shown("run.lnk.txt"));

    // Numbered as any other name: the harmless extension stays last.
    const auto numbered = unique_download_name(download_name("site.url").name,
                                               [](std::string_view n) { return n == "site.url.txt"; });
    ASSERT_TRUE(numbered);
    EXPECT_EQ(*numbered, "site.url (1).txt");
}

TEST(SafeDownloadName, cuts_long_names_on_a_character_boundary_and_keeps_the_extension) {
    const std::string long_ascii = std::string(400, 'a') + ".csv";
    const std::string cut = safe_download_name(long_ascii);
    // The limit covers the whole name in bytes: ".csv" takes 4 of them and the stem gives up the
    // rest.
    EXPECT_EQ(cut, std::string(kMaxDownloadNameBytes - 4, 'a') + ".csv");

    std::string long_utf8; // 2-byte characters: the cut must not split one
    for (int i = 0; i < 300; ++i)
        long_utf8 += "é";
    const std::string cut_utf8 = safe_download_name(long_utf8 + ".pdf");
    // Not an exact size: when the room left for the stem is an odd number of bytes, a 2-byte
    // character does not fit and the name ends one byte short.
    EXPECT_LE(cut_utf8.size(), kMaxDownloadNameBytes);
    EXPECT_TRUE(cut_utf8.ends_with("é.pdf")) << cut_utf8;

    // An extension longer than the limit cannot be kept whole, so it is cut too and the name fills
    // the limit exactly.
    const std::string long_extension = "x." + std::string(300, 'e');
    EXPECT_EQ(safe_download_name(long_extension).size(), kMaxDownloadNameBytes);
}

// A free name is returned unchanged, even if a numbered form of it exists. Otherwise the lowest
// free number is taken, so a gap at (1) is filled although (2) is in use. The number goes before
// the last extension only, which gives "archive.tar (1).gz".
TEST(UniqueDownloadName, numbers_taken_names_before_the_extension) {
    struct Case {
        std::set<std::string> taken;
        std::string name;
        std::string chosen;
    };
    const Case cases[] = {
        {{}, "report.csv", "report.csv"},
        {{"report.csv"}, "report.csv", "report (1).csv"},
        {{"report.csv", "report (1).csv"}, "report.csv", "report (2).csv"},
        {{"report.csv", "report (2).csv"}, "report.csv", "report (1).csv"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
        {{"README"}, "README", "README (1)"},
        {{"download"}, "download", "download (1)"},
        {{"report (1).csv"}, "report.csv", "report.csv"},
    };
    for (const auto& c : cases) {
        const auto chosen = unique_download_name(
            c.name, [&](std::string_view n) { return c.taken.contains(std::string(n)); });
        // An assertion that stops the test, because the next line dereferences the result.
        ASSERT_TRUE(chosen) << c.name;
        EXPECT_EQ(*chosen, c.chosen) << c.name;
    }
}

TEST(UniqueDownloadName, gives_up_when_every_number_is_taken) {
    // This predicate reports every name as taken, so the search has to be bounded and end in an
    // error that names the file; otherwise the call would never return.
    const auto chosen = unique_download_name("report.csv", [](std::string_view) { return true; });
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message, "no free name for report.csv in the download folder");
}

} // namespace
} // namespace orlune::shell
