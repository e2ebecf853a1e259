// SPDX-License-Identifier: MIT
// libFuzzer target: ZIP vetting and extraction, into a folder inside a temporary sandbox. The
// first input byte picks the form of the rest: even, the archive's own bytes; odd, a list of
// entries (flags byte, name, zero, contents, zero, ...) that is made into an archive here, so
// names reach the vetting whole. Whatever the archive, nothing appears in the sandbox beside
// the extraction folder, nothing inside it is a link or resolves outside it, and an archive
// made here that extracts gives exactly its files' contents.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

#include "services/update/package.h"

namespace fs = std::filesystem;
using namespace orlune::update;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s\n  %.*s\n", what, int(detail.size()), detail.data());
    std::abort();
}

const fs::path& sandbox() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "orlune-zip-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            fail_check("mkdtemp");
        std::atexit([] { fs::remove_all(sandbox()); });
        return fs::path(pattern);
    }();
    return path;
}

struct Entry {
    std::string name;
    std::string contents;
    bool link = false;
};

std::vector<Entry> read_entries(std::string_view rest) {
    std::vector<Entry> entries;
    while (!rest.empty() && entries.size() < 16) {
        Entry entry;
        entry.link = (rest[0] & 1) != 0;
        rest.remove_prefix(1);
        const std::size_t name_end = rest.find('\0');
        entry.name = std::string(rest.substr(0, name_end));
        rest.remove_prefix(name_end == std::string_view::npos ? rest.size() : name_end + 1);
        const std::size_t contents_end = rest.find('\0');
        entry.contents = std::string(rest.substr(0, contents_end));
        rest.remove_prefix(contents_end == std::string_view::npos ? rest.size() : contents_end + 1);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The entries as a ZIP archive in memory (empty when libzip refuses one of them).
std::string make_archive(const std::vector<Entry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    if (!buffer)
        fail_check("zip_source_buffer_create");
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, nullptr);
    if (!archive)
        fail_check("zip_open_from_source");
    for (const Entry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(data);
            zip_discard(archive);
            zip_source_free(buffer);
            return {};
        }
        const std::uint32_t mode = entry.link ? 0120777 : 0100644;
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         mode << 16);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        return {};
    }
    std::string bytes;
    zip_stat_t stat;
    if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
        bytes.resize(stat.size);
        if (zip_source_read(buffer, bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size))
            fail_check("zip_source_read");
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    return bytes;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool made = (data[0] & 1) != 0;
    std::vector<Entry> entries;
    std::string archive(rest);
    if (made) {
        entries = read_entries(rest);
        archive = make_archive(entries);
        if (archive.empty())
            return 0;
    }

    const fs::path& root = sandbox();
    const fs::path folder = root / "out";
    const auto extracted = extract_zip(archive, folder);

    for (const auto& item : fs::directory_iterator(root))
        if (item.path().filename() != "out")
            fail_check("written outside the extraction folder", item.path().string());
    std::vector<std::string> contents;
    if (fs::exists(folder)) {
        const fs::path real_folder = fs::canonical(folder);
        for (const auto& item : fs::recursive_directory_iterator(folder)) {
            if (item.is_symlink())
                fail_check("a link in the extraction folder", item.path().string());
            const std::string real = fs::canonical(item.path()).string();
            if (!real.starts_with(real_folder.string() + "/"))
                fail_check("a file resolving outside the extraction folder", real);
            if (item.is_regular_file())
                contents.push_back(read_file(item.path()));
        }
    }
    if (made && extracted) {
        std::vector<std::string> expected;
        for (const Entry& entry : entries) {
            if (entry.link)
                fail_check("an archive with a link was extracted", entry.name);
            if (!entry.name.ends_with('/') && !entry.name.ends_with('\\'))
                expected.push_back(entry.contents);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(contents.begin(), contents.end());
        if (expected != contents)
            fail_check("the extracted files are not the archive's files");
    }
    if (!extracted && extracted.error().message.empty())
        fail_check("failure without a reason");
    fs::remove_all(folder);
    return 0;
}
