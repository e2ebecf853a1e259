// SPDX-License-Identifier: MIT
// The host parser of the WHATWG URL Standard: domains (through libidn2), IPv4, IPv6 and
// opaque hosts; plus the percent-encode tables and the percent-decoding helpers.
#include <algorithm>
#include <cstdlib>
#include <memory>

#include <idn2.h>

#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

namespace orlune::url {
namespace detail {

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (in_set(byte, set)) {
            out.append(text.substr(start, i - start));
            append_encoded(out, byte, set);
            start = i + 1;
        }
    }
    out.append(text.substr(start));
}

namespace {

// Byte classes for hosts: forbidden host code points; forbidden domain code points (those
// plus C0 controls, '%' and DEL); bytes of non-ASCII code points.
enum HostByte : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2, kNonAscii = 4 };

constexpr std::array<std::uint8_t, 256> kHostBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
        table[static_cast<unsigned char>(c)] = kForbiddenHost | kForbiddenDomain;
    for (int byte = 0; byte < 0x20; ++byte)
        table[byte] |= kForbiddenDomain;
    table['%'] |= kForbiddenDomain;
    table[0x7F] |= kForbiddenDomain;
    for (int byte = 0x80; byte < 0x100; ++byte)
        table[byte] = kNonAscii;
    return table;
}();

bool is_forbidden_host_byte(char c) noexcept {
    return kHostBytes[static_cast<unsigned char>(c)] & kForbiddenHost;
}

bool is_forbidden_domain_byte(char c) noexcept {
    return kHostBytes[static_cast<unsigned char>(c)] & kForbiddenDomain;
}

// ---- IPv6 -----------------------------------------------------------------------------------

Result<HostKind> parse_ipv6(std::string_view input, std::string& out) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    const std::size_t n = input.size();
    const auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
    const auto invalid = [] { return fail("invalid IPv6 address"); };

    if (at(p) == ':' && p < n) {
        if (at(p + 1) != ':' || p + 1 >= n)
            return invalid();
        p += 2;
        compress = ++piece_index;
    }
    while (p < n) {
        if (piece_index == 8)
            return invalid();
        if (input[p] == ':') {
            if (compress >= 0)
                return invalid();
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && p < n && is_ascii_hex(input[p])) {
            value = value * 0x10 + unsigned(hex_value(input[p]));
            ++p;
            ++length;
        }
        if (p < n && input[p] == '.') {
            if (length == 0)
                return invalid();
            p -= length;
            if (piece_index > 6)
                return invalid();
            int numbers_seen = 0;
            while (p < n) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return invalid();
                }
                if (p >= n || !is_ascii_digit(input[p]))
                    return invalid();
                while (p < n && is_ascii_digit(input[p])) {
                    const int number = input[p] - '0';
                    if (ipv4_piece < 0)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return invalid();
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return invalid();
                    ++p;
                }
                address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return invalid();
            break;
        }
        if (p < n && input[p] == ':') {
            ++p;
            if (p >= n)
                return invalid();
        } else if (p < n) {
            return invalid();
        }
        address[piece_index] = std::uint16_t(value);
        ++piece_index;
    }
    if (compress >= 0) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid();
    }

    // Serialise, compressing the first longest run of two or more zero pieces.
    int best_start = -1, best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    out.assign(1, '[');
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7)
            out.push_back(':');
    }
    out.push_back(']');
    return HostKind::IPv6;
}

// ---- IPv4 -----------------------------------------------------------------------------------

// The IPv4 number parser: decimal, "0x" hexadecimal or leading-zero octal. Values above
// 2^32 saturate (they fail later either way). Returns false for a non-number.
bool parse_ipv4_number(std::string_view input, std::uint64_t& value) {
    if (input.empty())
        return false;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] | 0x20) == 'x') {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return false;
        value = std::min<std::uint64_t>(value * std::uint64_t(radix) + std::uint64_t(digit),
                                        std::uint64_t{1} << 40);
    }
    return true;
}

// Whether the last label (ignoring one trailing empty label) is a number, which makes the
// host an IPv4 address.
bool ends_in_a_number(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty())
            return false;
    }
    const std::size_t dot = domain.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit))
        return true;
    std::uint64_t ignored;
    return parse_ipv4_number(last, ignored);
}

Result<HostKind> parse_ipv4(std::string_view input, std::string& out) {
    const auto invalid = [] { return fail("invalid IPv4 address"); };
    if (!input.empty() && input.back() == '.')
        input.remove_suffix(1); // one trailing dot is allowed ("1.2.3.4.")
    std::uint64_t numbers[4];
    int count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = input.find('.', start);
        const std::string_view part = input.substr(start, dot - start);
        if (count == 4 || !parse_ipv4_number(part, numbers[count]))
            return invalid();
        ++count;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    for (int i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255)
            return invalid();
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return invalid();
    std::uint64_t address = numbers[count - 1];
    for (int i = 0; i + 1 < count; ++i)
        address += numbers[i] << (8 * (3 - i));

    out.clear();
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out.push_back('.');
    }
    return HostKind::IPv4;
}

// ---- Domains --------------------------------------------------------------------------------

struct FreeIdn2 {
    void operator()(void* p) const noexcept { idn2_free(p); }
};

// Punycode (RFC 3492) for label bodies without "xn--". Both directions insert or scan per
// code point, so callers bound the label length.
constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr std::size_t kMaxPunycodeLabel = 255;

std::uint32_t punycode_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
        delta /= kBase - kTmin;
        k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

bool punycode_decode(std::string_view input, std::u32string& output) {
    output.clear();
    const std::size_t last_dash = input.rfind('-');
    std::size_t in = 0;
    if (last_dash != std::string_view::npos) {
        for (std::size_t i = 0; i < last_dash; ++i) {
            if (static_cast<unsigned char>(input[i]) >= 0x80)
                return false;
            output.push_back(char32_t(input[i]));
        }
        in = last_dash + 1;
    }
    std::uint32_t n = 128, i = 0, bias = 72;
    while (in < input.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size())
                return false;
            const char c = input[in++];
            std::uint32_t digit;
            if (is_ascii_digit(c))
                digit = std::uint32_t(c - '0' + 26);
            else if (is_ascii_alpha(c))
                digit = std::uint32_t((c | 0x20) - 'a');
            else
                return false;
            if (digit > (0xFFFFFFFFu - i) / w)
                return false;
            i += digit * w;
            const std::uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
            if (digit < t)
                break;
            if (w > 0xFFFFFFFFu / (kBase - t))
                return false;
            w *= kBase - t;
        }
        const auto points = std::uint32_t(output.size() + 1);
        bias = punycode_adapt(i - old_i, points, old_i == 0);
        if (i / points > 0xFFFFFFFFu - n)
            return false;
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF))
            return false;
        output.insert(output.begin() + i, char32_t(n));
        ++i;
    }
    return true;
}

std::string punycode_encode(std::u32string_view input) {
    const auto digit = [](std::uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); };
    std::string out;
    for (char32_t c : input)
        if (c < 0x80)
            out.push_back(char(c));
    const auto basic = std::uint32_t(out.size());
    std::uint32_t handled = basic;
    if (basic > 0)
        out.push_back('-');
    std::uint32_t n = 128, delta = 0, bias = 72;
    while (handled < input.size()) {
        std::uint32_t m = 0x10FFFF + 1;
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        delta += (m - n) * (handled + 1); // labels are short: no overflow
        n = m;
        for (char32_t c : input) {
            if (c < n)
                ++delta;
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = kBase;; k += kBase) {
                    const std::uint32_t t =
                        k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
                    if (q < t)
                        break;
                    out.push_back(digit(t + (q - t) % (kBase - t)));
                    q = (q - t) / (kBase - t);
                }
                out.push_back(digit(q));
                bias = punycode_adapt(delta, handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return out;
}

// Whether `label` holds a code point that transitional and non-transitional processing map
// differently: the four deviations U+00DF, U+03C2, U+200C and U+200D. (libidn2's tables map
// U+1E9E to "ss" in both modes, as UTS #46 did before Unicode 15.1.)
bool has_deviation(std::string_view label) {
    for (std::string_view deviation : {"\xC3\x9F", "\xCF\x82", "\xE2\x80\x8C", "\xE2\x80\x8D"})
        if (label.find(deviation) != std::string_view::npos)
            return true;
    return false;
}

int idn2_lookup(const std::string& label, int flags, std::string& out) {
    uint8_t* raw = nullptr;
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &raw, flags);
    std::unique_ptr<uint8_t, FreeIdn2> result(raw);
    if (rc == IDN2_OK && result)
        out.assign(reinterpret_cast<const char*>(result.get()));
    return rc != IDN2_OK || result ? rc : IDN2_MALLOC;
}

// libidn2's non-transitional lookup also applies IDNA2008's list of disallowed code points,
// which refuses symbols and emoji that UTS #46 accepts ("\u2603" -> "xn--n3h"). Its
// transitional lookup checks UTS #46 validity instead, and for a label without deviation
// characters both kinds of processing give the same answer, so such labels are asked again
// that way. The A-label round trip is switched off: it only re-checks our own U-labels, and
// it refuses ASCII symbols next to non-ASCII text ("a&\u00e9"), which the standard allows.
bool idn2_segment_to_ascii(const std::string& label, std::string& out) {
    int rc = idn2_lookup(label, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP, out);
    if (rc == IDN2_DISALLOWED && !has_deviation(label))
        rc = idn2_lookup(label, IDN2_TRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP, out);
    return rc == IDN2_OK;
}

bool is_ascii_symbol(char c) noexcept {
    return static_cast<unsigned char>(c) < 0x80 && !is_ascii_alpha(c) && !is_ascii_digit(c);
}

// UTS #46 ToASCII (non-transitional, CheckHyphens and UseSTD3ASCIIRules off) of one non-ASCII
// label through libidn2.
//
// Where a label may be cut for conversion in pieces: at an ASCII symbol, or at a deviation
// character that non-transitional processing keeps (U+00DF, U+03C2). Gives the separator's
// length in bytes and the code point it stands for, or 0.
std::size_t separator_at(std::string_view label, std::size_t i, char32_t& code_point) {
    if (is_ascii_symbol(label[i])) {
        code_point = char32_t(label[i]);
        return 1;
    }
    const std::string_view rest = label.substr(i);
    if (rest.starts_with("\xC3\x9F")) {
        code_point = U'\u00DF';
        return 2;
    }
    if (rest.starts_with("\xCF\x82")) {
        code_point = U'\u03C2';
        return 2;
    }
    return 0;
}

// libidn2 applies the hyphen rules, which the URL Standard leaves off (CheckHyphens false:
// "-\u00f1-" -> "xn-----zja"), and its answer for a label with a symbol or emoji that it
// refuses can only be asked again in transitional mode, which would map a deviation such as
// U+00DF away ("\u00df\u2323"). Such a label is converted in pieces: each run between
// separators goes through libidn2 on its own, the mapped text is put back together with the
// separators, and the whole is encoded again. Labels with joiners (U+200C, U+200D), whose
// rules look at their neighbours, are not cut.
bool idn2_label_to_ascii(const std::string& label, std::string& out) {
    if (idn2_segment_to_ascii(label, out))
        return true;
    if (label.size() > kMaxPunycodeLabel || label.find("\xE2\x80\x8C") != std::string::npos ||
        label.find("\xE2\x80\x8D") != std::string::npos)
        return false;
    std::u32string joined;
    bool cut = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= label.size();) {
        char32_t separator = 0;
        const std::size_t length = i < label.size() ? separator_at(label, i, separator) : 0;
        if (i < label.size() && length == 0) {
            ++i;
            continue;
        }
        const std::string segment = label.substr(start, i - start);
        std::string ascii;
        if (std::all_of(segment.begin(), segment.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            for (char c : segment)
                ascii.push_back(ascii_lower(c));
        } else if (!idn2_segment_to_ascii(segment, ascii)) {
            return false;
        }
        std::u32string decoded;
        if (ascii.starts_with("xn--")) {
            if (!punycode_decode(std::string_view(ascii).substr(4), decoded))
                return false;
        } else {
            decoded.assign(ascii.begin(), ascii.end());
        }
        joined += decoded;
        if (i == label.size())
            break;
        joined.push_back(separator);
        cut = true;
        i += length;
        start = i;
    }
    if (!cut)
        return false; // nothing to cut at: libidn2's refusal stands
    if (joined.size() >= 4 && joined.starts_with(U"xn--"))
        return false; // a label that reads as an A-label but is not one
    if (std::all_of(joined.begin(), joined.end(), [](char32_t c) { return c < 0x80; }))
        out.assign(joined.begin(), joined.end());
    else
        out = "xn--" + punycode_encode(joined);
    return true;
}

constexpr std::size_t kMaxLabelBytes = 63; // libidn2's limit for labels it converts

// An ASCII label that starts with "xn--" must decode to a valid, non-ASCII label whose
// encoding it already is.
bool is_valid_a_label(std::string_view label) {
    if (label.size() > kMaxLabelBytes)
        return false;
    std::u32string decoded;
    if (!punycode_decode(label.substr(4), decoded) || decoded.empty())
        return false;
    if (std::all_of(decoded.begin(), decoded.end(), [](char32_t c) { return c < 0x80; }))
        return false;
    std::string text, encoded;
    for (char32_t c : decoded)
        utf8::append(text, c);
    return idn2_label_to_ascii(text, encoded) && encoded == label;
}

bool starts_with_xn(std::string_view label) {
    return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

// Domain to ASCII into `result`; returns the failure reason, or nullptr.
const char* domain_to_ascii_into(std::string_view domain, std::string& result) {
    result.clear();
    const auto is_ascii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    // An ASCII domain is only lower-cased: its "xn--" labels are not checked, so that every
    // ASCII host parses the same way whatever its labels look like.
    result.resize(domain.size());
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < domain.size(); ++i) {
        seen |= kHostBytes[static_cast<unsigned char>(domain[i])];
        result[i] = ascii_lower(domain[i]);
    }
    if (!(seen & kNonAscii)) {
        if (result.empty() || (seen & kForbiddenDomain))
            return "invalid host";
        return nullptr;
    }
    // Text with non-ASCII code points goes through UTS #46 label by label. An ASCII forbidden
    // code point fails it whatever the rest maps to (mapping only lower-cases ASCII), and must
    // not reach libidn2, which reads a NUL as the end of the text.
    if (seen & kForbiddenDomain)
        return "invalid host";
    result.clear();
    {
        // The full stops that UTS #46 maps to "." are split on here, so that each label goes
        // through libidn2 on its own (libidn2 would check the whole name's DNS length).
        std::string unicode;
        unicode.reserve(domain.size());
        for (std::size_t i = 0; i < domain.size(); ++i) {
            const std::string_view rest = domain.substr(i);
            if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
                rest.starts_with("\xEF\xBD\xA1")) {
                unicode.push_back('.');
                i += 2;
            } else {
                unicode.push_back(domain[i]);
            }
        }
        const std::string_view text = unicode;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = text.find('.', start);
            const std::string_view label = text.substr(start, dot - start);
            if (is_ascii(label)) {
                const std::size_t at = result.size();
                for (char c : label)
                    result.push_back(ascii_lower(c));
                if (starts_with_xn(label) &&
                    !is_valid_a_label(std::string_view(result).substr(at)))
                    return "invalid domain";
            } else {
                std::string converted;
                if (!idn2_label_to_ascii(std::string(label), converted))
                    return "invalid domain";
                result += converted;
            }
            if (dot == std::string_view::npos)
                break;
            result.push_back('.');
            start = dot + 1;
        }
    }
    if (result.empty())
        return "invalid host";
    for (char c : result)
        if (is_forbidden_domain_byte(c))
            return "invalid host";
    return nullptr;
}

} // namespace

Result<HostKind> parse_host(std::string_view input, bool is_special, std::string& out) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return fail("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2), out);
    }
    if (!is_special) {
        for (char c : input)
            if (is_forbidden_host_byte(c))
                return fail("invalid host");
        out.clear();
        append_encoded(out, input, kC0Control);
        return input.empty() ? HostKind::Empty : HostKind::Opaque;
    }
    std::string decoded;
    std::string_view domain = input; // already well-formed UTF-8
    if (input.find('%') != std::string_view::npos) {
        decoded = percent_decode_utf8(input);
        domain = decoded;
    }
    if (const char* reason = domain_to_ascii_into(domain, out))
        return fail(reason);
    if (ends_in_a_number(out)) {
        const std::string ascii = out;
        return parse_ipv4(ascii, out);
    }
    return HostKind::Domain;
}

} // namespace detail

using detail::hex_value;
using detail::is_ascii_hex;

Result<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    if (const char* reason = detail::domain_to_ascii_into(domain, result))
        return fail(reason);
    return result;
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
            is_ascii_hex(input[i + 2])) {
            out.push_back(
                static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(input[i]);
        }
    }
    return out;
}

std::string percent_decode_utf8(std::string_view input) {
    std::string bytes = percent_decode(input);
    if (utf8::is_valid(bytes))
        return bytes;
    return utf8::replace_invalid(bytes);
}

} // namespace orlune::url
