// SPDX-License-Identifier: MIT
// The WinHTTP client against the loopback update server (with_update_server.py starts it twice,
// serving one folder: with a certificate of a CA it put into the prefix's machine root store,
// where Wine's WinHTTP looks for trusted roots, and with one of a CA the system does not know).
// The time limits, cancellation and the https rule are the contract's
// (tests/unit/services/http_contract_test.cpp, which runs here too).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <windows.h>

#include "services/update/http_client.h"

namespace orlune::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that can't be opened yields an empty string, not an error. The tests rely on this: after
// SetUp deletes the request log, a missing log reads as no requests.
std::string read_all(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// Talks to the server through two files in one folder: route() writes the answers to give to
// routes.json, and requests() reads back from requests.jsonl what the server saw. Each test gets a
// new fixture, so its route table starts empty.
class WinHttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("ORLUNE_TEST_UPDATE_PORT");
        const char* dir = std::getenv("ORLUNE_TEST_UPDATE_DIR");
        const char* untrusted = std::getenv("ORLUNE_TEST_UNTRUSTED_PORT");
        // A skip here, like a failed ASSERT below, keeps the test body from running, so the bodies
        // may dereference m_client without checking it.
        if (!port || !dir || !untrusted) GTEST_SKIP() << "run through with_update_server.py";
        m_port = port;
        m_untrusted_port = untrusted;
        m_dir = dir;
        auto client = HttpClient::create({.user_agent = "orlune/1.0.1"});
        ASSERT_TRUE(client) << client.error().message;
        m_client.emplace(std::move(*client));
        // Drops the log of earlier tests, so that counts and seen[0] refer to this test's requests
        // alone. A log that doesn't exist yet is no error.
        fs::remove(m_dir / "requests.jsonl");
    }

    // Routes add up within a test, and setting a path again replaces its answer. The whole table
    // is rewritten on each call.
    void route(const std::string& path, json answer) {
        m_routes[path] = std::move(answer);
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before the test sends its next request.
        std::ofstream(m_dir / "routes.json", std::ios::binary) << m_routes.dump();
    }

    // Reads the log afresh on each call, oldest request first, one JSON object per line. A
    // malformed line throws and fails the test.
    std::vector<json> requests() const {
        std::vector<json> all;
        std::istringstream lines(read_all(m_dir / "requests.jsonl"));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) all.push_back(json::parse(line));
        return all;
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + m_port + path; }
    std::string untrusted_url(const std::string& path) const {
        return "https://127.0.0.1:" + m_untrusted_port + path;
    }

    std::string m_port;
    std::string m_untrusted_port;
    fs::path m_dir;
    json m_routes = json::object();
    // Empty until SetUp, because a client comes from create(), which can fail.
    std::optional<HttpClient> m_client;
};

TEST_F(WinHttpClient, reads_a_manifest_with_its_status_and_length) {
    const std::string manifest = R"({"version":"1.0.2","platforms":{}})";
    route("/desktop/latest.json", {{"status", 200}, {"body", manifest}});
    auto response = m_client->get(url("/desktop/latest.json"), "application/json");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    // The length is optional: a missing one would fail here just as a wrong one would. For this
    // manifest it must be 34.
    EXPECT_EQ(response->head.content_length, manifest.size());
    EXPECT_EQ(response->body, manifest);

    const auto seen = requests();
    // Exactly one request also rules out a silent retry, and the ASSERT protects the indexing
    // below.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/desktop/latest.json");
    EXPECT_EQ(seen[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(seen[0]["headers"]["User-Agent"], "orlune/1.0.1");
}

// An error result is for failed transfers only. A 404 or 500 that arrives whole is a success
// carrying that status, and its body is kept.
TEST_F(WinHttpClient, answers_without_a_body_or_outside_2xx_are_answers) {
    const struct {
        int status;
        std::string body;
        std::string text;
    } cases[] = {
        {204, "", "204 No Content"},
        {404, "missing", "404 Not Found"},
        {500, "broken", "500 Internal Server Error"},
        {418, "teapot", "418 I'm a Teapot"}, // the server's own reason phrase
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

// The 300-byte body is split after 100 and 200 bytes with a pause between, which makes three
// parts. The client may split them further, hence "at least 3" below.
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
        // The table is const, so the body is added to a copy of the route.
        json answer = c.route;
        answer["body"] = body;
        route("/package", answer);
        std::optional<ResponseHead> head_seen;
        std::vector<std::size_t> pieces;
        std::string received;
        auto head = m_client->get_streamed(
            url("/package"), "application/octet-stream",
            [&](const ResponseHead& head) {
                // Kept for after the call, to show that the head callback ran and what length it
                // was given. An empty Result lets the transfer go on.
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
        // For the chunked answer the length must be absent, not 0 and not a count made up from the
        // data.
        EXPECT_EQ(head_seen->content_length, c.announced) << c.name;
        EXPECT_EQ(received, body) << c.name;
        // Delivered as it came: the delayed pieces are not gathered into one.
        EXPECT_GE(pieces.size(), 3u) << c.name;
        // The log grows over both cases, so the last line belongs to the current one.
        EXPECT_EQ(requests().back()["headers"]["Accept"], "application/octet-stream");
    }
}

TEST_F(WinHttpClient, failures_are_errors_naming_the_address) {
    // The route promises 1000 bytes and the connection closes after 100. The part that arrived
    // must not be returned as a short but successful body.
    route("/cut", {{"body", std::string(1000, 'c')}, {"close_after", 100}});
    auto cut = m_client->get(url("/cut"), "application/octet-stream");
    ASSERT_FALSE(cut) << "a body cut short is not a download";
    EXPECT_NE(cut.error().message.find(url("/cut")), std::string::npos) << cut.error().message;

    // Nothing listens on port 1 of the loopback address.
    auto refused = m_client->get("https://127.0.0.1:1/desktop/latest.json", "application/json");
    ASSERT_FALSE(refused);
    // rfind with position 0 matches only at the start, so this is a "starts with" check. The
    // system's own wording after the address is left open.
    EXPECT_EQ(refused.error().message.rfind("error sending request for url (https://127.0.0.1:1/", 0), 0u)
        << refused.error().message;

    // A callback's refusal stops the transfer and is the result.
    route("/big", {{"body", std::string(5000, 'b')}});
    // The head callback may be null. The data callback fails on its first call, and its message
    // must come back unchanged, without the "error sending request" prefix.
    auto stopped = m_client->get_streamed(
        url("/big"), "application/octet-stream", nullptr,
        [](std::span<const char>) -> Result<void> { return fail("enough"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "enough");
}

TEST_F(WinHttpClient, https_to_a_certificate_the_system_does_not_trust_is_an_error) {
    // A valid answer is ready, so a client that skipped the certificate check would get a 200 and
    // fail the test.
    route("/desktop/latest.json", {{"status", 200}, {"body", "{}"}});
    auto response = m_client->get(untrusted_url("/desktop/latest.json"), "application/json");
    ASSERT_FALSE(response) << "an untrusted certificate was accepted";
    EXPECT_EQ(response.error().message.rfind("error sending request for url (" +
                                                 untrusted_url("/desktop/latest.json") + "): ",
                                             0),
              0u)
        << response.error().message;
    // The TLS handshake happened: the server saw a client, but never a request.
    EXPECT_TRUE(requests().empty());
}

TEST_F(WinHttpClient, an_announced_body_over_the_limit_is_refused_before_reading) {
    // The limit is set when a client is created, so this test needs its own. The 1000-byte body is
    // ten times the limit.
    auto small = HttpClient::create({.user_agent = "orlune/1.0.1", .max_body_bytes = 100});
    ASSERT_TRUE(small);
    route("/huge", {{"body", std::string(1000, 'h')}});
    auto response = small->get(url("/huge"), "application/octet-stream");
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message.find("more than the limit of 100 bytes"), std::string::npos)
        << response.error().message;
}

// A plain TEST without the fixture: it needs no server and runs even when the environment
// variables are unset.
TEST(WinHttpClientSettings, an_extra_ca_bundle_is_refused_with_a_reason) {
    // The refusal must come from create() itself, so a caller learns of the unsupported setting
    // before any request is made.
    auto client = HttpClient::create({.user_agent = "orlune/1.0.1", .extra_ca_file = "C:\\ca.pem"});
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().message.find("trusted root store"), std::string::npos);
}

} // namespace
} // namespace orlune::update
