// SPDX-License-Identifier: MIT
// The WinHTTP client against the loopback HTTPS update server (with_update_server.py starts it
// and names it in ORLUNE_TEST_UPDATE_PORT / ORLUNE_TEST_UPDATE_DIR). The test CA goes into the
// user's trusted root store first, as an installed CA would be on Windows. Wine's certificate
// checks are not Windows', so these tests prove the client's paths, not the trust decision.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>
#include <wincrypt.h>

#include "services/update/http_client.h"

namespace orlune::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

class WinHttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("ORLUNE_TEST_UPDATE_PORT");
        const char* dir = std::getenv("ORLUNE_TEST_UPDATE_DIR");
        if (!port || !dir) GTEST_SKIP() << "run through with_update_server.py";
        m_port = port;
        m_dir = dir;
        trust_test_ca();
        auto client = HttpClient::create({.user_agent = "orlune/1.0.1"});
        ASSERT_TRUE(client) << client.error().message;
        m_client.emplace(std::move(*client));
        fs::remove(m_dir / "requests.jsonl");
    }

    /// The test CA in the current user's root store (DER from ca.pem).
    void trust_test_ca() {
        const std::string pem = read_all(m_dir / "ca.pem");
        DWORD size = 0;
        ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                         nullptr, nullptr));
        std::vector<BYTE> der(size);
        ASSERT_TRUE(CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                         nullptr, nullptr));
        HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(store, 0);
    }

    void route(const std::string& path, json answer) {
        m_routes[path] = std::move(answer);
        std::ofstream(m_dir / "routes.json", std::ios::binary) << m_routes.dump();
    }

    std::vector<json> requests() const {
        std::vector<json> all;
        std::istringstream lines(read_all(m_dir / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) all.push_back(json::parse(line));
        return all;
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + m_port + path; }

    std::string m_port;
    fs::path m_dir;
    json m_routes = json::object();
    std::optional<HttpClient> m_client;
};

TEST_F(WinHttpClient, reads_a_manifest_with_its_status_and_length) {
    const std::string manifest = R"({"version":"1.0.2","platforms":{}})";
    route("/desktop/latest.json", {{"status", 200}, {"body", manifest}});
    auto response = m_client->get(url("/desktop/latest.json"), "application/json");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->head.content_length, manifest.size());
    EXPECT_EQ(response->body, manifest);

    const auto seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/desktop/latest.json");
    EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "orlune/1.0.1");
}

TEST_F(WinHttpClient, answers_without_a_body_or_outside_2xx_are_answers) {
    const struct {
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {204, "", "204 No Content"},
        {404, "missing", "404 Not Found"},
        {500, "broken", "500 Internal Server Error"},
        {418, "teapot", "418 I'm a teapot"},
    };
    for (const auto& c : cases) {
        route("/x", {{"status", c.status}, {"body", c.body}});
        auto response = m_client->get(url("/x"), "application/json");
        ASSERT_TRUE(response) << c.status << ": " << response.error().message;
        EXPECT_EQ(response->head.status, c.status);
        EXPECT_EQ(response->body, c.body);
        EXPECT_EQ(status_text(response->head), c.text);
    }
}

TEST_F(WinHttpClient, a_download_arrives_in_pieces_with_its_total) {
    const struct {
        const char* name;
        json route;
        std::optional<std::uint64_t> announced;
    } cases[] = {
        {"with Content-Length", {{"pieces", {100, 100}}, {"delay", 0.2}}, 300},
        {"chunked, no length", {{"pieces", {100, 100}}, {"delay", 0.2}, {"chunked", true}}, std::nullopt},
    };
    const std::string body(300, 'p');
    for (const auto& c : cases) {
        json answer = c.route;
        answer["body"] = body;
        route("/package", answer);
        std::optional<ResponseHead> head_seen;
        std::vector<std::size_t> pieces;
        std::string received;
        auto head = m_client->get_streamed(
            url("/package"), "application/octet-stream",
            [&](const ResponseHead& head) {
                head_seen = head;
                return Result<void>{};
            },
            [&](std::span<const char> piece) {
                pieces.push_back(piece.size());
                received.append(piece.data(), piece.size());
                return Result<void>{};
            });
        ASSERT_TRUE(head) << c.name << ": " << head.error().message;
        ASSERT_TRUE(head_seen) << c.name;
        EXPECT_EQ(head_seen->content_length, c.announced) << c.name;
        EXPECT_EQ(received, body) << c.name;
        // Delivered as it came: the delayed pieces are not gathered into one.
        EXPECT_GE(pieces.size(), 3u) << c.name;
        EXPECT_EQ(requests().back()["headers"]["Accept"], "application/octet-stream");
    }
}

TEST_F(WinHttpClient, failures_are_errors_naming_the_address) {
    route("/cut", {{"body", std::string(1000, 'c')}, {"close_after", 100}});
    auto cut = m_client->get(url("/cut"), "application/octet-stream");
    ASSERT_FALSE(cut) << "a body cut short is not a download";
    EXPECT_NE(cut.error().message.find(url("/cut")), std::string::npos) << cut.error().message;

    // Nothing listens on port 1 of the loopback address.
    auto refused = m_client->get("https://127.0.0.1:1/desktop/latest.json", "application/json");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message.rfind("error sending request for url (https://127.0.0.1:1/", 0), 0u)
        << refused.error().message;

    // A callback's refusal stops the transfer and is the result.
    route("/big", {{"body", std::string(5000, 'b')}});
    auto stopped = m_client->get_streamed(
        url("/big"), "application/octet-stream", nullptr,
        [](std::span<const char>) -> Result<void> { return fail("enough"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "enough");
}

TEST_F(WinHttpClient, an_announced_body_over_the_limit_is_refused_before_reading) {
    auto small = HttpClient::create({.user_agent = "orlune/1.0.1", .max_body_bytes = 100});
    ASSERT_TRUE(small);
    route("/huge", {{"body", std::string(1000, 'h')}});
    auto response = small->get(url("/huge"), "application/octet-stream");
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("more than the limit of 100 bytes"), std::string::npos)
        << response.error().message;
}

TEST(WinHttpClientSettings, an_extra_ca_bundle_is_refused_with_a_reason) {
    auto client = HttpClient::create({.user_agent = "orlune/1.0.1", .extra_ca_file = "C:\\ca.pem"});
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message.find("trusted root store"), std::string::npos);
}

} // namespace
} // namespace orlune::update
