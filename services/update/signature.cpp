// SPDX-License-Identifier: MIT
#include "services/update/signature.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <sodium.h>

#include "base/utf8.h"

namespace orlune::update {

namespace {

constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static is set once, even with several threads calling, and a failure is remembered for the
// life of the process. sodium_init gives 1 when the library was already initialised, hence the
// test for zero or more.
bool initialise_sodium() noexcept {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The file's lines, without line ends; a final line end is optional.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into text, which must outlive them. A final line end adds no empty line:
    // "a\nb\n" gives two lines, and "a\nb\n\n" gives three with the last one empty, the case both
    // parsers below accept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Base64 of an exact number of bytes inside a minisign file.
Result<std::string> decode_inner(std::string_view line, std::size_t expected_size) {
    // Bad Base64 and a wrong length end in the same message, so the symbol position from
    // decode_base64 is dropped here. The exact size is what lets the callers copy from fixed
    // offsets without further checks.
    auto bytes = decode_base64(line);
    if (!bytes || bytes->size() != expected_size)
        return fail("{}", kInvalidEncoding);
    return bytes;
}

Unexpected<Error> not_utf8(std::string_view what, std::string_view text) {
    return fail("failed to decode base64 {} `{}`: the decoded text is not valid UTF-8; it must be "
                "the Base64 of the {} file exactly as it was produced at packaging time",
                what, text, what);
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (!initialise_sodium())
        return fail("cannot initialise the cryptography library");
    // Four symbols hold three bytes; the extra 3 leave room for an incomplete last group. Eight
    // symbols get 8 / 4 * 3 + 3 = 9 bytes of room and decode to at most 6.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, libsodium can report success although it stopped early, so the
    // end must also be compared with the end of the text. No characters are set to be ignored, so
    // a space or line break counts as a bad symbol.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        // An offset inside the text names the symbol that stopped the decoder. If all of the text
        // was consumed, the fault is its length or padding, as with "AAA", which lacks its "=".
        const std::size_t offset = end ? static_cast<std::size_t>(end - text.data()) : 0;
        if (offset < text.size())
            return fail("Invalid symbol {}, offset {}.",
                        static_cast<unsigned>(static_cast<unsigned char>(text[offset])), offset);
        return fail("Invalid input length.");
    }
    bytes.resize(length);
    return bytes;
}

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
    const auto lines = split_lines(text);
    // The key must be on the second line; a third line is accepted only when it is blank.
    if (lines.size() != 2 && !(lines.size() == 3 && lines[2].empty()))
        return fail("{}", kInvalidEncoding);
    // 42 bytes: the algorithm mark at 0, the key id at 2 and the Ed25519 key at 10.
    ORLUNE_TRY(const std::string bytes, decode_inner(lines[1], 2 + 8 + 32));
    if (bytes.compare(0, 2, "Ed") != 0)
        return fail("This signature algorithm is not supported by this implementation");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
    const auto lines = split_lines(text);
    // Four lines are required, and a fifth may only be blank.
    if (lines.size() < 4 || lines.size() > 5 || (lines.size() == 5 && !lines[4].empty()))
        return fail("{}", kInvalidEncoding);
    // 74 bytes, laid out like the key but with a 64-byte signature from offset 10.
    ORLUNE_TRY(const std::string bytes, decode_inner(lines[1], 2 + 8 + 64));
    MinisignSignature signature;
    // The marks differ only in the case of the second letter, so the comparison must stay
    // case-sensitive: it selects what verify_minisign checks the signature against.
    if (bytes.compare(0, 2, "Ed") == 0)
        signature.prehashed = false;
    else if (bytes.compare(0, 2, "ED") == 0)
        signature.prehashed = true;
    else
        return fail("Unexpected signature algorithm");
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
    if (!lines[2].starts_with(kTrustedPrefix))
        return fail("{}", kInvalidEncoding);
    // Stored without the prefix, because the global signature covers only the text after it.
    // Trimming or changing this text would make that check fail.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    ORLUNE_TRY(const std::string global, decode_inner(lines[3], 64));
    std::memcpy(signature.global_signature.data(), global.data(), 64);
    return signature;
}

Result<void> verify_minisign(std::span<const char> data, const MinisignPublicKey& key,
                             const MinisignSignature& signature) {
    if (!initialise_sodium())
        return fail("cannot initialise the cryptography library");
    // Comparing ids gives a clearer message for a mismatched key; it proves nothing by itself, and
    // the signature checks below still decide.
    if (signature.key_id != key.key_id)
        return fail("The signature was created with a different key than the one provided");

    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    int verified = -1;
    if (signature.prehashed) {
        // The maximum size is 64 bytes, the BLAKE2b-512 digest that "ED" signatures are made over.
        // A shorter digest would fail to verify.
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest,
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), bytes, data.size(),
                                               key.key.data());
    }
    if (verified != 0)
        return fail("The signature verification failed");

    // The global signature binds the trusted comment to the signature.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), 64);
    // The signed message is the 64 raw signature bytes followed directly by the comment, so a
    // 6-byte comment makes a 70-byte message.
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return fail("The signature verification failed");
    return {};
}

Result<std::string> verify_package_comment(std::span<const char> data,
                                           std::string_view public_key_base64,
                                           std::string_view signature_base64) {
    // There are two layers of Base64: this one unwraps the whole key file, and
    // parse_public_key_file then decodes the key line inside it. The signature goes the same way.
    ORLUNE_TRY(const std::string key_text, decode_base64(public_key_base64));
    if (!utf8::is_valid(key_text))
        return not_utf8("public key", public_key_base64);
    ORLUNE_TRY(const MinisignPublicKey key, parse_public_key_file(key_text));

    ORLUNE_TRY(const std::string signature_text, decode_base64(signature_base64));
    if (!utf8::is_valid(signature_text))
        return not_utf8("signature", signature_base64);
    ORLUNE_TRY(const MinisignSignature signature, parse_signature_file(signature_text));

    // Has to come before the return: until both signatures have passed, the comment is just text
    // from the input.
    ORLUNE_TRY_VOID(verify_minisign(data, key, signature));
    return signature.trusted_comment;
}

Result<void> verify_package(std::span<const char> data, std::string_view public_key_base64,
                            std::string_view signature_base64) {
    ORLUNE_TRY_VOID(verify_package_comment(data, public_key_base64, signature_base64));
    return {};
}

} // namespace orlune::update
