// SPDX-License-Identifier: MIT
// Checks a release folder the way the updater will meet it: reads FOLDER/latest.json with the
// updater's own manifest parser and verifies every package it names (the file of that name in
// FOLDER) against the minisign public-key file with the updater's own verifier, and the
// signature's trusted comment naming that file and the manifest's version as the updater
// requires. Prints
// "version X.Y.Z", then "ok <platform> <file>" or "FAILED <platform> <file>: <reason>" per
// entry; exits 0 only when every entry verifies.
// Usage: orlune_release_check PUBLIC_KEY_FILE FOLDER
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "base/url.h"
#include "services/update/manifest.h"
#include "services/update/release_comment.h"
#include "services/update/signature.h"

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.find('\0'));
    return text;
}

/// The last segment of the package address's path: the file's name in the release folder.
std::optional<std::string> file_name_of(const std::string& address) {
    const auto url = orlune::url::Url::parse(address);
    if (!url) return std::nullopt;
    const std::string_view path = url->pathname();
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('%') != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: orlune_release_check PUBLIC_KEY_FILE FOLDER\n";
        return 2;
    }
    if (sodium_init() < 0) return 2;
    const std::filesystem::path folder = argv[2];
    const auto key = read_file(argv[1]);
    const auto text = read_file(folder / "latest.json");
    if (!key || !text) {
        std::cerr << "cannot read " << (key ? (folder / "latest.json").string() : argv[1]) << "\n";
        return 2;
    }
    const auto manifest = orlune::update::parse_manifest_text(*text);
    if (!manifest) {
        std::cout << "FAILED latest.json: " << manifest.error().message << "\n";
        return 1;
    }
    std::cout << "version " << manifest->version.to_string() << "\n";
    if (!manifest->platforms || manifest->platforms->empty()) {
        std::cout << "FAILED latest.json: no \"platforms\"\n";
        return 1;
    }
    const std::string key_text = base64(*key);
    bool all_verified = true;
    for (const auto& [platform, entry] : *manifest->platforms) {
        const auto name = file_name_of(entry.url);
        const auto package = name ? read_file(folder / *name) : std::nullopt;
        std::string failure;
        if (!name) {
            failure = "no file name in " + entry.url;
        } else if (!package) {
            failure = "no such file in the folder";
        } else if (auto comment = orlune::update::verify_package_comment(*package, key_text, entry.signature);
                   !comment) {
            failure = comment.error().message;
        } else if (auto named = orlune::update::check_release_comment(*comment, manifest->version,
                                                                        orlune::update::Version{}, entry.url);
                   !named) {
            failure = named.error().message;
        }
        if (failure.empty()) {
            std::cout << "ok " << platform << " " << *name << "\n";
        } else {
            std::cout << "FAILED " << platform << " " << name.value_or("?") << ": " << failure << "\n";
            all_verified = false;
        }
    }
    return all_verified ? 0 : 1;
}
