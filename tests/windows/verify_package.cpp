// SPDX-License-Identifier: MIT
// A test helper: the updater's own signature check on a file, as the program runs it on a
// downloaded package.
// usage: verify_package FILE PUBLIC_KEY_BASE64 SIGNATURE_BASE64
// Prints "verified" and exits 0, or prints the updater's error and exits 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "services/update/signature.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: verify_package FILE PUBLIC_KEY_BASE64 SIGNATURE_BASE64\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::printf("cannot open %s\n", argv[1]);
        return 2;
    }
    const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto verified = orlune::update::verify_package(data, argv[2], argv[3]);
    if (!verified) {
        std::printf("%s\n", verified.error().message.c_str());
        return 1;
    }
    std::printf("verified\n");
    return 0;
}
