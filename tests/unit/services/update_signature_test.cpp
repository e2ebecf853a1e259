// SPDX-License-Identifier: MIT
// Signatures made by the minisign tool with throw-away keys, checked by our verifier.
#include "services/update/signature.h"

#include <gtest/gtest.h>

#include "tests/support/update_fixture.h"

namespace orlune::update {
namespace {

using testing::base64;
using testing::SignatureForm;

// Key material only: the server is started as well, which is cheap and keeps one fixture.
class SignatureTest : public ::testing::Test {
  protected:
    // The server is made once for the whole suite, so the tests share one set of keys. The suite
    // owns the raw pointer and frees it in TearDownTestSuite, after the last test has run.
    static void SetUpTestSuite() { s_keys = new testing::UpdateServer(); }
    static void TearDownTestSuite() { delete s_keys; }

    // Gives 5002 bytes, two of header and 5000 of filler, so offset 100, which the rejection test
    // changes, lies well inside the data.
    static std::string package_text() { return std::string("MZ") + std::string(5000, 'x'); }

    // Returns the Base64 of a whole signature file, the form verify_package takes. A test that
    // wants to edit the file must decode it first and encode it again afterwards.
    std::string sign(std::string_view data, SignatureForm form, bool other_key = false,
                     const std::string& comment = "orlune test release") {
        const auto file = s_keys->put_file("package.bin", data);
        return s_keys->sign(file, form, comment, other_key);
    }

    // The signature file's text with one line replaced.
    static std::string with_line(const std::string& signature_base64, std::size_t index,
                                 const std::string& line) {
        // The decoded result is used without a check, so the argument must be valid Base64, such
        // as what sign returns.
        std::string text = *decode_base64(signature_base64);
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Only text that ends in a newline counts as a line: "a\nb\n" gives two lines, while
        // "a\nb" would lose the "b".
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        // The index counts from zero and is not checked. In a minisign signature file 0 is the
        // untrusted comment, 1 the signature, 2 the trusted comment and 3 the signature that
        // covers the trusted comment.
        lines[index] = line;
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return base64(out);
    }

    static testing::UpdateServer* s_keys;
};

// Stays null until SetUpTestSuite runs, so the keys cannot be used while test parameters or
// globals are being built.
testing::UpdateServer* SignatureTest::s_keys = nullptr;

TEST_F(SignatureTest, both_minisign_forms_verify) {
    const std::string data = package_text();
    // A prehashed signature covers the BLAKE2b hash of the package, a legacy one the package bytes
    // themselves. Both must come out of the same verify_package call.
    for (SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
        const std::string signature = sign(data, form);
        auto parsed = parse_signature_file(*decode_base64(signature));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, form == SignatureForm::Prehashed);
        EXPECT_EQ(parsed->trusted_comment, "orlune test release");
        auto verified = verify_package(data, s_keys->public_key_base64(), signature);
        // The streamed message is evaluated only when the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(verified) << verified.error().message;
    }
}

TEST_F(SignatureTest, rejections) {
    const std::string data = package_text();
    std::string tampered = data;
    // Flips the lowest bit of one filler byte, turning 'x' (0x78) into 'y' (0x79). The length
    // stays the same, so only the cryptographic check can notice.
    tampered[100] ^= 1;
    const std::string good = sign(data, SignatureForm::Prehashed);
    const std::string legacy = sign(data, SignatureForm::Legacy);
    const std::string by_other = sign(data, SignatureForm::Prehashed, true);
    const std::string key = s_keys->public_key_base64();
    const std::string comment_changed =
        with_line(good, 2, "trusted comment: orlune test release (changed)");

    struct Case {
        std::string_view name;
        // A view, so data and tampered must outlive the table of cases.
        std::string_view data;
        std::string key;
        std::string signature;
        std::string error;
    };
    // Each row spoils one input and leaves the others good. The Base64 errors name the character
    // code and its offset from zero: '*' is 42 and stands at offset 3 of "not*base64". "RURhYmM="
    // decodes to the five bytes "EDabc", so it has a known tag but is far shorter than the 74
    // bytes of a signature line (2 of tag, 8 of key id, 64 of signature).
    const std::vector<Case> cases = {
        {"other key", data, key, by_other,
         "The signature was created with a different key than the one provided"},
        {"tampered package (prehashed)", tampered, key, good, "The signature verification failed"},
        {"tampered package (legacy)", tampered, key, legacy, "The signature verification failed"},
        {"tampered trusted comment", data, key, comment_changed,
         "The signature verification failed"},
        {"signature not Base64", data, key, "not*base64", "Invalid symbol 42, offset 3."},
        {"key not Base64", data, "@@@@", good, "Invalid symbol 64, offset 0."},
        {"signature of two lines", data, key, base64("untrusted comment: x\nRUQ=\n"),
         "Invalid encoding in minisign data"},
        {"signature line of wrong length", data, key, with_line(good, 1, "RURhYmM="),
         "Invalid encoding in minisign data"},
        {"no trusted comment prefix", data, key, with_line(good, 2, "comment: x"),
         "Invalid encoding in minisign data"},
        {"key file of one line", data, base64("untrusted comment: k\n"), good,
         "Invalid encoding in minisign data"},
    };
    for (const Case& c : cases) {
        auto verified = verify_package(c.data, c.key, c.signature);
        // Has to be an ASSERT, because the next line reads error(), which needs a failed result.
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
}

TEST_F(SignatureTest, unknown_algorithm_tags) {
    const std::string data = package_text();
    const std::string good = sign(data, SignatureForm::Legacy);
    // Re-tag the signature line as "Ex".
    std::string text = *decode_base64(good);
    // Start is the first byte after the first newline and end is the newline that closes the
    // second line, so the replacement below leaves both newlines in place.
    const std::size_t start = text.find('\n') + 1;
    const std::size_t end = text.find('\n', start);
    std::string raw = *decode_base64(text.substr(start, end - start));
    // The tag is the first two bytes. A legacy signature has "Ed", so changing the second byte
    // gives a tag that is neither "Ed" nor the prehashed "ED".
    raw[1] = 'x';
    text.replace(start, end - start, base64(raw));
    auto verified = verify_package(data, s_keys->public_key_base64(), base64(text));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message, "Unexpected signature algorithm");

    std::string key_text = *decode_base64(s_keys->public_key_base64());
    const std::size_t key_start = key_text.find('\n') + 1;
    const std::size_t key_end = key_text.find('\n', key_start);
    std::string key_raw = *decode_base64(key_text.substr(key_start, key_end - key_start));
    // "ED" is a valid tag for a signature but not for a public key, which carries "Ed". The
    // signature passed below is the untouched one, so the key's tag alone causes the different
    // message.
    key_raw[1] = 'D';
    key_text.replace(key_start, key_end - key_start, base64(key_raw));
    verified = verify_package(data, base64(key_text), good);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().message,
              "This signature algorithm is not supported by this implementation");
}

TEST_F(SignatureTest, base64_of_something_not_utf8_is_named) {
    const std::string data = package_text();
    // The byte 0xFF cannot occur anywhere in UTF-8, so the first byte is enough to make the
    // decoded text invalid, although the Base64 itself is well formed.
    const std::string not_text = base64("\xFF\xFE\x00\x01");
    auto verified = verify_package(data, s_keys->public_key_base64(), not_text);
    ASSERT_FALSE(verified);
    // The message quotes the Base64 argument as it was given, not the undecodable bytes, so it can
    // be printed.
    EXPECT_EQ(verified.error().message,
              "failed to decode base64 signature `" + not_text +
                  "`: the decoded text is not valid UTF-8; it must be the Base64 of the "
                  "signature file exactly as it was produced at packaging time");
    // Now the bad text stands in for the key and the signature is good, which shows that the
    // message names the argument at fault.
    verified = verify_package(data, not_text, sign(data, SignatureForm::Prehashed));
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().message.starts_with("failed to decode base64 public key `" +
                                                     not_text + "`"));
}

} // namespace
} // namespace orlune::update
