// SPDX-License-Identifier: MIT
#include "base/utf8.h"

namespace orlune::utf8 {

// Decodes and encodes UTF-8, with one strict decoder behind both the check and the repair.
// is_valid and replace_invalid call decode_next until the index reaches the end; each call
// consumes at least the lead byte, so the loops finish. A U+FFFD result can mean a bad sequence or
// a real U+FFFD in the text, and the two callers handle that differently.
char32_t decode_next(std::string_view text, std::size_t& index) noexcept {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(index++);
    if (lead < 0x80)
        return lead;

    std::size_t needed = 0;
    char32_t code_point = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    // C0 and C1 could only start overlong forms of ASCII, so they end in the last branch with
    // stray continuation bytes and F5 to FF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        code_point = lead & 0x0F;
        // E0 80 80 would be an overlong form, so the second byte must be at least A0.
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would pass it.
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return kReplacement;
    }

    for (std::size_t seen = 0; seen < needed; ++seen) {
        if (index >= text.size() || byte(index) < lower || byte(index) > upper)
            return kReplacement; // the offending byte is decoded again on the next call
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        code_point = (code_point << 6) | (byte(index++) & 0x3F);
        // The narrowed range applies to the second byte only.
        lower = 0x80;
        upper = 0xBF;
    }
    return code_point;
}

bool is_valid(std::string_view text) noexcept {
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t start = index;
        // A genuine U+FFFD also decodes to kReplacement, so the consumed bytes tell it from an
        // error.
        if (decode_next(text, index) == kReplacement &&
            text.substr(start, index - start) != "\xEF\xBF\xBD")
            return false;
    }
    return true;
}

std::string replace_invalid(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size();) {
        const std::size_t start = index;
        const char32_t code_point = decode_next(text, index);
        // One bad byte becomes three here, so the result can outgrow the reserved size.
        if (code_point == kReplacement)
            append(out, code_point);
        else
            out.append(text.substr(start, index - start));
    }
    return out;
}

void append(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

} // namespace orlune::utf8
