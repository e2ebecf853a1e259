// SPDX-License-Identifier: MIT
#include "services/update/version.h"

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

namespace orlune::update {

namespace {

// Parses, orders and prints semantic versions. parse_version cuts the text from the right, build
// metadata first, then the pre-release, then the three numbers, and checks each piece before
// accepting it. compare_versions walks the same fields from the most significant down and stops at
// the first difference. Identifier lists stay as dotted text and are split again at each
// comparison, so numeric identifiers of any length work. The functions share no state.
bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) noexcept {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) noexcept {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// One of the three version numbers: digits, no leading zero unless it is "0".
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
    // Catches gaps such as "1..3", where the minor number is empty.
    if (text.empty())
        return fail("unexpected end of input while parsing {} version number", what);
    if (!is_numeric(text))
        return fail("unexpected character in {} version number `{}`", what, text);
    if (text.size() > 1 && text.front() == '0')
        return fail("invalid leading zero in {} version number", what);
    std::uint64_t value = 0;
    // The text holds only digits here, so this can fail only on overflow: 18446744073709551615 is
    // accepted and the next number up is not.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return fail("value of {} version number exceeds u64::MAX", what);
    return value;
}

// Dot-separated identifiers; pre-release numbers may not have leading zeros.
Result<void> check_identifiers(std::string_view text, std::string_view what, bool numbers_strict) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view identifier = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty list is refused as well as "a..b" or a final dot. That is why "1.0.0-" and
        // "1.0.0+" fail, and why an empty field in a parsed Version can mean that the part is
        // absent.
        if (identifier.empty())
            return fail("empty identifier segment in {}", what);
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return fail("unexpected character in {} `{}`", what, identifier);
        // "rc.01" is refused as a pre-release, but "01" is accepted in build metadata, and so is
        // "0a" in both, as it is not numeric.
        if (numbers_strict && is_numeric(identifier) && identifier.size() > 1 &&
            identifier.front() == '0')
            return fail("invalid leading zero in {} identifier `{}`", what, identifier);
        if (dot == std::string_view::npos)
            return {};
        start = dot + 1;
    }
}

// Numeric identifiers compare as numbers of any length: strip leading zeros, then the longer
// is larger, then digit by digit.
int compare_numeric(std::string_view a, std::string_view b) noexcept {
    // One digit is kept so that "000" becomes "0" and not an empty string. In parsed versions
    // leading zeros can come only from build metadata.
    while (a.size() > 1 && a.front() == '0')
        a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0')
        b.remove_prefix(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length, character order is numeric order.
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Identifier lists compared field by field: numbers below alphanumerics, numbers numerically,
// others in ASCII order; a list that is a prefix of the other is lower.
int compare_identifier_lists(std::string_view a, std::string_view b) noexcept {
    while (true) {
        // Two empty lists are equal; otherwise the empty one is lower. This also ends the loop
        // once both lists run out together.
        if (a.empty() || b.empty())
            return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
        const std::size_t a_dot = a.find('.'), b_dot = b.find('.');
        const std::string_view x = a.substr(0, a_dot), y = b.substr(0, b_dot);
        const bool x_number = is_numeric(x), y_number = is_numeric(y);
        int order = 0;
        // For "beta.2" against "beta.11" the first fields tie, then 2 is below 11 because it has
        // fewer digits. Plain text order would put 11 first.
        if (x_number && y_number)
            order = compare_numeric(x, y);
        else if (x_number != y_number)
            order = x_number ? -1 : 1;
        else
            order = x.compare(y) < 0 ? -1 : (x.compare(y) > 0 ? 1 : 0);
        if (order != 0)
            return order;
        // The last field needs its own case: npos + 1 wraps to 0, so substr would give the whole
        // list back and the loop would not end.
        a = a_dot == std::string_view::npos ? std::string_view{} : a.substr(a_dot + 1);
        b = b_dot == std::string_view::npos ? std::string_view{} : b.substr(b_dot + 1);
        // "1.a" against "1": after the common part the longer list is higher.
        if (a.empty() != b.empty())
            return a.empty() ? -1 : 1;
    }
}

int compare_numbers(std::uint64_t a, std::uint64_t b) noexcept {
    // Compares instead of subtracting, since an unsigned difference would wrap.
    return a < b ? -1 : (a > b);
}

} // namespace

std::string Version::to_string() const {
    std::string text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty())
        text += "-" + pre_release;
    if (!build.empty())
        text += "+" + build;
    return text;
}

Result<Version> parse_version(std::string_view text) {
    if (text.empty())
        return fail("empty string, expected a semver version");
    Version version;
    std::string_view rest = text;
    // The build part is cut off first because it may contain hyphens: in "1.0.0+a-b" the hyphen
    // must not start a pre-release. A second "+" stays in the build text and is refused as a bad
    // character.
    const std::size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        version.build = std::string(rest.substr(plus + 1));
        ORLUNE_TRY_VOID(check_identifiers(version.build, "build metadata", false));
        rest = rest.substr(0, plus);
    }
    // Only the first hyphen separates; later ones belong to the identifiers, as in "1.0.0-x-y".
    const std::size_t hyphen = rest.find('-');
    if (hyphen != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(hyphen + 1));
        ORLUNE_TRY_VOID(check_identifiers(version.pre_release, "pre-release identifier", true));
        rest = rest.substr(0, hyphen);
    }
    const std::size_t first_dot = rest.find('.');
    if (first_dot == std::string_view::npos)
        return fail("unexpected end of input while parsing minor version number");
    const std::size_t second_dot = rest.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos)
        return fail("unexpected end of input while parsing patch version number");
    ORLUNE_TRY(version.major, parse_number(rest.substr(0, first_dot), "major"));
    ORLUNE_TRY(version.minor,
               parse_number(rest.substr(first_dot + 1, second_dot - first_dot - 1), "minor"));
    ORLUNE_TRY(version.patch, parse_number(rest.substr(second_dot + 1), "patch"));
    return version;
}

Result<Version> parse_release_version(std::string_view text) {
    // Only lower-case "v" is removed. A text of nothing but "v" becomes empty and fails in
    // parse_version.
    while (!text.empty() && text.front() == 'v')
        text.remove_prefix(1);
    return parse_version(text);
}

int compare_versions(const Version& a, const Version& b) noexcept {
    if (int order = compare_numbers(a.major, b.major))
        return order;
    if (int order = compare_numbers(a.minor, b.minor))
        return order;
    if (int order = compare_numbers(a.patch, b.patch))
        return order;
    // A release ranks above any of its pre-releases.
    if (a.pre_release.empty() != b.pre_release.empty())
        return a.pre_release.empty() ? 1 : -1;
    if (int order = compare_identifier_lists(a.pre_release, b.pre_release))
        return order;
    // An empty build is lowest, so "1.0.0" comes before "1.0.0+1".
    return compare_identifier_lists(a.build, b.build);
}

std::string encode_version_for_url(std::string_view text) {
    std::string encoded;
    for (const char c : text) {
        // char may be signed, which would make non-ASCII bytes negative and break both the range
        // tests and the hex output.
        const auto byte = static_cast<unsigned char>(c);
        // "1.0.2+7" becomes "1.0.2%2B7"; a plain "+" is read as a space by many query parsers.
        if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+')
            encoded += fmt::format("%{:02X}", byte);
        else
            encoded += c;
    }
    return encoded;
}

} // namespace orlune::update
