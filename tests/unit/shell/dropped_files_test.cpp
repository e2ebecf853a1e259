// SPDX-License-Identifier: MIT
#include "shell/dropped_files.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orlune::shell {
namespace {

// Feeds each parser and encoder a table of inputs with the exact output expected, then runs the
// whole hand-over on real files. The first three tests touch no disk: they turn a URI list into
// local paths, bytes into base64 and an accept list into file patterns. The last test uses a
// fixture that makes a temporary folder before the test and removes it afterwards, and it relies
// on the base64 function checked earlier for one of its expected values.
TEST(DroppedFiles, reads_the_local_paths_of_a_uri_list) {
    struct Case {
        std::string uri_list;
        std::vector<std::string> paths;
    };
    // An entry that fails is dropped without an error, so a list with nothing usable gives an
    // empty vector. The host must match as a whole: "localhost" passes but "localhostess" does
    // not. An encoded zero byte rejects its entry, while %ff comes through as the single raw byte.
    const Case cases[] = {
        {"file:///home/ann/report.csv\r\n", {"/home/ann/report.csv"}},
        {"file:///a.csv\r\nfile:///b%20c.png\r\n", {"/a.csv", "/b c.png"}},
        {"file:///a.csv\nfile:///b.txt", {"/a.csv", "/b.txt"}},  // bare newlines, no last one
        {"# a comment\r\nfile:///x\r\n\r\n", {"/x"}},
        {"file://localhost/srv/x.txt\r\n", {"/srv/x.txt"}},
        {"FILE:///upper.txt\r\n", {"/upper.txt"}},
        {"file:///caf%C3%A9.txt\r\n", {"/caf\xC3\xA9.txt"}},
        {"file:///odd%ff.bin\r\n", {"/odd\xff.bin"}},  // file names are bytes
        {"file://otherhost/share/x.txt\r\n", {}},       // not this machine's
        {"file://localhostess/x.txt\r\n", {}},
        {"https://example.com/a.csv\r\nsmb://server/x\r\n", {}},
        {"file:relative.txt\r\n", {}},
        {"file:///nul%00byte\r\n", {}},
        {"file:///q.txt?x=1#frag\r\n", {"/q.txt"}},
        {"  file:///spaced.txt  \r\n", {"/spaced.txt"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(local_paths_of_uri_list(c.uri_list), c.paths) << c.uri_list;
}

TEST(DroppedFiles, base64_is_the_standard_padded_alphabet) {
    // The last input needs its explicit length of 3, since a plain literal would end at the
    // leading zero byte. Its bits 00 FF FE split into the sextets 0, 15, 63 and 62, which gives
    // "AP/+" and so covers both non-alphanumeric characters.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64(bytes), encoded);
}

TEST(DroppedFiles, the_extensions_of_an_accept_list_become_patterns_of_either_case) {
    // Each letter becomes a bracket pair and digits stay as they are, so ".7z" gives "*.7[zZ]".
    // Entries keep their order, and MIME types yield no pattern.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {".csv,image/*", {"*.[cC][sS][vV]"}},
        {" .TSV , .csv ", {"*.[tT][sS][vV]", "*.[cC][sS][vV]"}},
        {".tar.gz", {"*.[tT][aA][rR].[gG][zZ]"}},
        {".7z,.mp3", {"*.7[zZ]", "*.[mM][pP]3"}},
        {"image/png,text/csv,audio/*", {}},
        {".,csv,*.txt,.a*b,.[x],.a b", {}},  // not plain extensions
        {"", {}},
    };
    for (const auto& [accept, patterns] : cases) EXPECT_EQ(accept_extension_patterns(accept), patterns) << accept;
}

class DroppedFileSet : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's address keeps fixtures that are alive together in one process in different
        // folders.
        folder = std::filesystem::temp_directory_path() /
                 ("orlune-dropped-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = folder / name;
        // Binary mode keeps newlines from being translated on Windows, which would change the
        // sizes and base64 checked later. The temporary stream closes at the end of this
        // statement, so the bytes are written before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    std::filesystem::path folder;
};

TEST_F(DroppedFileSet, hands_over_the_regular_files_in_order_with_their_bytes) {
    const std::string csv = write("report.csv", "a,b\n1,2\n");
    // The count of 10 takes in the zero byte and the 0xff after it; without it the string would
    // stop after 8 bytes.
    const std::string png = write("chart.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
    std::filesystem::create_directory(folder / "a folder");
    const std::string missing = (folder / "gone.txt").string();
    const std::string empty = write("empty.txt", "");

    // The image comes first here although it was written second, so the result must follow the
    // argument order. The folder and the missing path are skipped without disturbing their
    // neighbours.
    const nlohmann::json files = dropped_files({png, (folder / "a folder").string(), missing, csv, empty},
                                               [](const std::string& path) {
                                                   return path.size() > 4 && path.substr(path.size() - 4) == ".png"
                                                              ? std::string("image/png") : std::string();
                                               });
    // Stops the test here on a wrong count, because the checks below index up to element 2.
    ASSERT_EQ(files.size(), 3u) << files.dump();
    EXPECT_EQ(files[0]["name"], "chart.png");
    EXPECT_EQ(files[0]["type"], "image/png");
    EXPECT_EQ(files[0]["size"], 10);
    EXPECT_EQ(files[0]["data"], base64(std::string("\x89PNG\r\n\x1a\n\0\xff", 10)));
    EXPECT_EQ(files[1]["name"], "report.csv");
    EXPECT_EQ(files[1]["type"], "");
    EXPECT_EQ(files[1]["data"], "YSxiCjEsMgo=");
    EXPECT_EQ(files[2]["name"], "empty.txt");
    EXPECT_EQ(files[2]["size"], 0);
    // The file's own time, not the time of the drop: within a day of now either way.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LT(std::llabs(files[1]["lastModified"].get<long long>() - now), 86400000LL);
}

} // namespace
} // namespace orlune::shell
