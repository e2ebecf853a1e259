// SPDX-License-Identifier: MIT
// libFuzzer target: minisign public-key and signature files, and verification. The input is a
// key file, a signature file and data, separated by zero bytes.
// - A key or signature that parses, written out again in minisign's form, parses to the same
//   values; verifying the data against whatever parsed never faults.
// - The data signed here with a fixed key (plain and prehashed, the trusted comment taken from
//   the input) verifies; one flipped data byte, or another trusted comment, does not.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/utf8.h"
#include "services/update/signature.h"

using namespace orlune;
using namespace orlune::update;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "%s\n  %.*s\n", what, int(detail.size()), detail.data());
    std::abort();
}

// The length macro counts the terminating zero that sodium writes. The 42 bytes of a public key
// need 56 characters, so the buffer has 57 and is cut back to 56.
std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

// The view borrows the array, which must outlive it. The length comes from N because keys and
// signatures may hold zero bytes.
template <std::size_t N> std::string_view view(const std::array<std::uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

// The encoded part is the two-letter algorithm tag, the key id and the key, in that order, with
// nothing between them.
std::string key_file(const MinisignPublicKey& key) {
    return "untrusted comment: minisign public key\n" +
           base64("Ed" + std::string(view(key.key_id)) + std::string(view(key.key))) + "\n";
}

// The tag tells the verifier what was signed: "ED" for the hash of the data, "Ed" for the data
// itself. The trusted comment goes in as it is, so it must hold no line break, or the lines after
// it would shift.
std::string signature_file(const MinisignSignature& signature) {
    return "untrusted comment: signature\n" +
           base64(std::string(signature.prehashed ? "ED" : "Ed") + std::string(view(signature.key_id)) +
                  std::string(view(signature.signature))) +
           "\ntrusted comment: " + signature.trusted_comment + "\n" +
           base64(view(signature.global_signature)) + "\n";
}

struct SigningKey {
    MinisignPublicKey public_key;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
};

// Made once, on the first call, and shared by later inputs. The fixed seed gives the same key in
// every run, so a failing input fails again when replayed.
const SigningKey& signing_key() {
    static const SigningKey key = [] {
        // sodium_init() returns 1 when the library is already set up, so only a negative result is
        // a failure.
        if (sodium_init() < 0)
            fail_check("sodium_init");
        SigningKey made;
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x5e);
        crypto_sign_seed_keypair(made.public_key.key.data(), made.secret.data(), seed.data());
        made.public_key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
        return made;
    }();
    return key;
}

MinisignSignature sign(std::string_view data, bool prehashed, std::string comment) {
    const SigningKey& key = signing_key();
    MinisignSignature signature;
    signature.prehashed = prehashed;
    signature.key_id = key.public_key.key_id;
    signature.trusted_comment = std::move(comment);
    std::string message(data);
    // In the prehashed form the signature covers the 64-byte BLAKE2b hash of the data, made
    // without a key, in place of the data.
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        message.assign(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    crypto_sign_detached(signature.signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         key.secret.data());
    // The second signature covers the first one's bytes followed by the comment, so the first must
    // be made before it. This is what ties the comment to the data.
    const std::string global = std::string(view(signature.signature)) + signature.trusted_comment;
    crypto_sign_detached(signature.global_signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                         key.secret.data());
    return signature;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(bytes), size);
    const std::size_t first = input.find('\0');
    // Without a first zero byte the search is skipped: npos + 1 wraps to 0 and would search from
    // the start again.
    const std::size_t second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const std::string_view key_text = input.substr(0, first);
    // For "k", zero, "s", zero, "d" the zeros are at 1 and 3, so the length is 3 - 1 - 1 = 1.
    // Without a second zero the length comes out huge and substr cuts it to the rest of the input.
    const std::string_view signature_text =
        first == std::string_view::npos ? std::string_view{} : input.substr(first + 1, second - first - 1);
    const std::string_view data =
        second == std::string_view::npos ? std::string_view{} : input.substr(second + 1);

    const auto key = parse_public_key_file(key_text);
    if (key) {
        const auto again = parse_public_key_file(key_file(*key));
        if (!again || again->key_id != key->key_id || again->key != key->key)
            fail_check("a key written out again parses to another key", key_text);
    }
    const auto signature = parse_signature_file(signature_text);
    if (signature) {
        const auto again = parse_signature_file(signature_file(*signature));
        if (!again || again->prehashed != signature->prehashed || again->key_id != signature->key_id ||
            again->signature != signature->signature ||
            again->trusted_comment != signature->trusted_comment ||
            again->global_signature != signature->global_signature)
            fail_check("a signature written out again parses to another signature", signature_text);
        // Either answer is fair for arbitrary input, so the result is dropped; the call only has
        // to return.
        if (key)
            (void)verify_minisign(data, *key, *signature);
    }
    (void)verify_package(data, key_text, signature_text);

    // Signed here: must verify, and must not once anything it covers changes.
    std::string comment(signature_text.substr(0, signature_text.find_first_of("\r\n")));
    // The comment was cut at the first line break above because it has to fit on one line of the
    // signature file. Text that is not UTF-8 is replaced, so that the signature made here is one
    // that must verify.
    if (!utf8::is_valid(comment))
        comment = "timestamp:1";
    // verify_package() gets the whole key file in base64, so the key inside it is encoded twice.
    // The signature file below is wrapped the same way.
    const std::string public_key = base64(key_file(signing_key().public_key));
    for (const bool prehashed : {false, true}) {
        const MinisignSignature made = sign(data, prehashed, comment);
        const std::string made_base64 = base64(signature_file(made));
        if (auto verified = verify_package(data, public_key, made_base64); !verified)
            fail_check(("a good signature fails: " + verified.error().message).c_str(), data);
        // Empty data has no byte to change, so only the comment is tested then.
        if (!data.empty()) {
            std::string changed(data);
            // Flipping the lowest bit always gives a different byte, such as 0x61 to 0x60. The
            // middle index is in range for any length: 0 for one byte, 2 for five.
            changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x01);
            if (verify_package(changed, public_key, made_base64))
                fail_check("a changed byte of data still verifies", data);
        }
        // The copy keeps both signatures, and the one over the data still matches. Only the check
        // of the global signature can refuse it. Appending a letter changes even an empty comment.
        MinisignSignature other_comment = made;
        other_comment.trusted_comment += "x";
        if (verify_package(data, public_key, base64(signature_file(other_comment))))
            fail_check("another trusted comment still verifies", comment);
    }
    return 0;
}
