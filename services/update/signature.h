// SPDX-License-Identifier: MIT
// Minisign signatures (Ed25519; "Ed" signs the bytes, "ED" their BLAKE2b-512 digest), checked
// with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orlune::update {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = false; ///< "ED": the signature covers BLAKE2b-512 of the data
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

/// Standard Base64 (with padding) to bytes. Fails with the position of the first bad symbol.
Result<std::string> decode_base64(std::string_view text);

/// Parses the text of a public-key file (comment line, key line).
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);

/// Parses the text of a signature file (comment, signature, trusted comment, global
/// signature).
Result<MinisignSignature> parse_signature_file(std::string_view text);

/// Checks `data` against the signature: same key, accepted algorithm, Ed25519 signature and
/// the global signature over the trusted comment.
Result<void> verify_minisign(std::span<const char> data, const MinisignPublicKey& key,
                             const MinisignSignature& signature);

/// The whole check as the updater runs it: `public_key_base64` and `signature_base64` are
/// the Base64 texts of the key and signature files. Gives the trusted comment, which the
/// signature has then been shown to cover.
Result<std::string> verify_package_comment(std::span<const char> data,
                                           std::string_view public_key_base64,
                                           std::string_view signature_base64);

/// `verify_package_comment` without the comment.
Result<void> verify_package(std::span<const char> data, std::string_view public_key_base64,
                            std::string_view signature_base64);

} // namespace orlune::update
