// SPDX-License-Identifier: MIT
// libFuzzer target: semantic versions. The input is two texts separated by a newline. A version
// that parses prints as a text that parses to the same version; precedence is reflexive and
// antisymmetric; a leading "v" changes nothing for the release reader; the URL form of the text
// holds no "+", control or non-ASCII byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/update/version.h"

using namespace orlune::update;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n  text: %.*s\n", what, int(text.size()), text.data());
    std::abort();
}

int sign(int value) { return (value > 0) - (value < 0); }

void check_one(std::string_view text) {
    const auto version = parse_version(text);
    if (!version) {
        if (version.error().message.empty())
            fail_check("failure without a reason", text);
        if (parse_release_version(text) && !text.starts_with('v'))
            fail_check("the release reader accepts what the version reader refuses", text);
    } else {
        const std::string printed = version->to_string();
        const auto again = parse_version(printed);
        if (!again || !(*again == *version))
            fail_check("the printed version does not parse to the same version", text);
        if (printed != text)
            fail_check("a version's text is not its printed form", text);
        if (compare_versions(*version, *version) != 0)
            fail_check("a version is not equal to itself", text);
        const auto with_v = parse_release_version("v" + std::string(text));
        if (!with_v || !(*with_v == *version))
            fail_check("a leading v changes the release version", text);
    }
    for (char c : encode_version_for_url(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '+' || byte < 0x20 || byte >= 0x7f)
            fail_check("the URL form holds a byte it must encode", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);
    const std::string_view second =
        newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    check_one(first);
    check_one(second);
    const auto a = parse_version(first);
    const auto b = parse_version(second);
    if (a && b) {
        const int ab = compare_versions(*a, *b);
        if (sign(ab) != -sign(compare_versions(*b, *a)))
            fail_check("precedence is not antisymmetric", input);
        if (*a == *b && ab != 0)
            fail_check("equal versions of different precedence", input);
    }
    return 0;
}
