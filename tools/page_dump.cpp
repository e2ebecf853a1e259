// SPDX-License-Identifier: MIT
// Writes every entry of the built-in page bundle, decompressed, under a folder:
//   page_dump OUT_DIR
// "/assets/config-Ab3_x9Qz.js" lands in OUT_DIR/assets/config-Ab3_x9Qz.js. Exits non-zero when
// an entry does not decompress. For looking at what the program serves, and for the page tests.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "pages/bundle.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc != 2) {
        std::fprintf(stderr, "usage: page_dump OUT_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    for (const auto& entry : orlune::pages::list_assets()) {
        const auto bytes = orlune::pages::get_asset(entry.key);
        if (!bytes) {
            std::fprintf(stderr, "page_dump: %.*s does not decompress\n",
                         static_cast<int>(entry.key.size()), entry.key.data());
            return 1;
        }
        const fs::path target = root / fs::path(std::string(entry.key.substr(1)));
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->data()),
                  static_cast<std::streamsize>(bytes->size()));
        if (!out.flush()) {
            std::fprintf(stderr, "page_dump: cannot write %s\n", target.c_str());
            return 1;
        }
        std::printf("%.*s\n", static_cast<int>(entry.key.size()), entry.key.data());
    }
    return 0;
}
