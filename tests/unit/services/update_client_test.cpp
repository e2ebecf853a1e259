// SPDX-License-Identifier: MIT
// The update client against a real HTTPS server on 127.0.0.1 with a CA made for this run.
#include "services/update/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "services/update/update_log.h"
#include "tests/support/update_fixture.h"

namespace orlune::update {
namespace {

using nlohmann::json;

// Runs the update client from request to result and compares what it returns, what it logs and
// what the server saw. One server process serves the whole suite: a test registers routes on it,
// builds a client from settings() and facts(), and then calls check() or download(). The server's
// request log is emptied before each test and the captured log belongs to one test, so both can be
// compared exactly. A second, silent listener stands in where a connection must hang before TLS.
// The last test needs neither, as it covers only the parsing of a length header.
class UpdateClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The tests talk to 127.0.0.1 only; a proxy from the environment must not get between.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
        // Started once for the suite, and settings() and manifest() read its key, CA file and
        // port, so they can only be used after this. Since it outlives the tests, a test registers
        // the routes it relies on itself.
        s_server = new testing::UpdateServer();
    }
    static void TearDownTestSuite() { delete s_server; }

    // The default version is one step below the one in manifest(), so a plain check finds an
    // update. The system, architecture and installer kind fill the address templates and form the
    // platform key.
    static BuildFacts facts(std::string version = "1.0.1") {
        return BuildFacts{.current_version = std::move(version),
                          .app_name = "orlune",
                          .os_name = "windows",
                          .arch_name = "x86_64",
                          .installer_kind = InstallerKind::Nsis,
                          .process_args = {"orlune.exe"}};
    }

    // The extra CA file is what lets the client accept the server's certificate. Clearing it gives
    // the unknown CA case further down.
    static UpdaterSettings settings(std::vector<std::string> endpoints) {
        return UpdaterSettings{.endpoints = std::move(endpoints),
                               .public_key = s_server->public_key_base64(),
                               .extra_ca_file = s_server->ca_file().string()};
    }

    // The smallest manifest the check accepts: version, address and signature at the top level,
    // without a section per platform. Tests of the check only see the package address handed
    // through and do not fetch it.
    static json manifest(std::string version = "1.0.2") {
        return {{"version", version}, {"url", s_server->url("/package")}, {"signature", "c2ln"}};
    }

    // The result has two layers: an error when the check failed, and an empty optional when it
    // worked but there is no update. Tests therefore look at found first and at *found after it.
    // Errors from creating the client come out the same way as errors from the check.
    static Result<std::optional<AvailableUpdate>> check(std::vector<std::string> endpoints,
                                                        BuildFacts build = facts()) {
        auto client = UpdateClient::create(settings(std::move(endpoints)), std::move(build));
        if (!client)
            return Unexpected{client.error()};
        return client->check();
    }

    // Paths in the order the server received them. An endpoint that could not be reached leaves no
    // entry, which the tests use to prove that a request was or was not made.
    std::vector<std::string> paths_requested() const {
        std::vector<std::string> paths;
        for (const json& request : s_server->requests())
            paths.push_back(request["path"]);
        return paths;
    }

    // Each test starts with an empty request log.
    void SetUp() override { std::filesystem::remove(s_server->folder() / "requests.jsonl"); }

    // GoogleTest builds a new fixture object for each test, so each starts with its own capture.
    testing::LogCapture m_log;
    static testing::UpdateServer* s_server;
};

testing::UpdateServer* UpdateClientTest::s_server = nullptr;

// A loopback listener that never accepts: the kernel completes the TCP handshake and then
// nothing answers, as a server that accepts and stalls before TLS.
class SilentServer {
  public:
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so the port is 0 and the kernel picks a free one at bind. getsockname
        // below reads back which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, 16), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    // An https address, so that the client connects and then waits for a TLS answer that never
    // comes.
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + std::string(path);
    }

  private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

TEST_F(UpdateClientTest, request_carries_the_headers_and_the_filled_template) {
    // The route is the address after filling: the plus sign in version 1.0.1+b.5 has to arrive as
    // %2B, or the server finds no route and the check fails.
    s_server->route("/windows/x86_64/1.0.1%2Bb.5/nsis/windows.json", {{"body", manifest().dump()}});
    // The last placeholder is written percent-encoded, as a URL parser may leave it, and must be
    // filled just like the plain ones: it becomes windows.
    auto found = check({s_server->url("/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/"
                                      "%7B%7Btarget%7D%7D.json")},
                       facts("1.0.1+b.5"));
    ASSERT_TRUE(found) << found.error().message;
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "1.0.2");
    EXPECT_EQ((*found)->current_version, "1.0.1+b.5");
    EXPECT_EQ((*found)->download_url, s_server->url("/package"));
    EXPECT_EQ((*found)->signature, "c2ln");
    // The key is put together from the build facts, since the manifest names no platform.
    EXPECT_EQ((*found)->platform_key, "windows-x86_64-nsis");
    EXPECT_EQ((*found)->raw_manifest, manifest());

    const auto requests = s_server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    // In the header the version stands as it is. The percent-encoding belongs to the address only.
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "orlune-updater/1.0.1+b.5");

    const auto lines = m_log.messages(kUpdateTarget);
    // Guards the three index accesses below. Further lines are allowed and not compared.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "checking for updates " +
                            s_server->url("/windows/x86_64/1.0.1%2Bb.5/nsis/windows.json"));
    EXPECT_TRUE(lines[1].starts_with("update response: Object {")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("parsed release response ReleaseManifest { version: 1.0.2"))
        << lines[2];
}

TEST_F(UpdateClientTest, a_configured_accept_header_is_kept) {
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    UpdaterSettings config = settings({s_server->url("/latest.json")});
    // Header names are case-insensitive, so the lower-case accept has to replace the client's
    // default and not be sent next to it.
    config.headers = {"accept: application/vnd.orlune.release+json", "X-Channel: stable"};
    auto client = UpdateClient::create(config, facts());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->check());
    const auto headers = s_server->requests().back()["headers"];
    EXPECT_EQ(headers["accept"], "application/vnd.orlune.release+json");
    // The server's log keeps the spelling of the names, so a default header sent as well would
    // show up here under its own key.
    EXPECT_FALSE(headers.contains("Accept"));
    EXPECT_EQ(headers["X-Channel"], "stable");
}

TEST_F(UpdateClientTest, status_204_ends_the_check_at_once) {
    s_server->route("/none", {{"status", 204}});
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    // The second endpoint offers a valid update, so the empty result and the single request
    // together prove that 204 is final and not a reason to try the next address.
    auto found = check({s_server->url("/none"), s_server->url("/latest.json")});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_FALSE(*found);
    EXPECT_EQ(paths_requested(), std::vector<std::string>{"/none"});
    EXPECT_EQ(m_log.messages(kUpdateTarget).back(), "update endpoint returned 204 No Content");
}

TEST_F(UpdateClientTest, body_that_is_not_json_ends_the_check_at_once) {
    s_server->route("/html", {{"body", "<html>maintenance</html>"}});
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    // Again a good endpoint follows, but a body that does not parse ends the search. Valid JSON
    // with a missing field does not, as the next test shows.
    auto found = check({s_server->url("/html"), s_server->url("/latest.json")});
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with("error decoding response body: "))
        << found.error().message;
    EXPECT_EQ(paths_requested(), std::vector<std::string>{"/html"});
}

TEST_F(UpdateClientTest, remembered_errors_across_endpoints) {
    // Valid JSON without a version: the check remembers this error and moves on to the next
    // endpoint.
    s_server->route("/bad.json", {{"body", R"({"url":"https://r.test/a","signature":"s"})"}});
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    s_server->route("/missing", {{"status", 404}, {"body", "gone"}});
    const std::string refused = "https://127.0.0.1:1/latest.json"; // nothing listens there

    // A later 404 does not clear an earlier manifest error.
    auto found = check({s_server->url("/bad.json"), s_server->url("/missing")});
    ASSERT_FALSE(found);
    // The manifest error wins over the later 404, as it says more about what went wrong.
    EXPECT_EQ(found.error().message, "missing field `version`");
    EXPECT_EQ(
        m_log.messages(kUpdateTarget),
        (std::vector<std::string>{
            "checking for updates " + s_server->url("/bad.json"),
            R"(update response: Object {"signature": String("s"), "url": String("https://r.test/a")})",
            "failed to deserialize update response: missing field `version`",
            "checking for updates " + s_server->url("/missing"),
            "update endpoint did not respond with a successful status code"}));

    // A valid manifest clears what went before and ends the search.
    found = check({refused, s_server->url("/bad.json"), s_server->url("/latest.json"),
                   s_server->url("/missing")});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(*found);
    // The first two entries come from the check above, because the log is emptied only between
    // tests. The refused address never reached the server, and the last endpoint was not asked
    // after the valid manifest.
    EXPECT_EQ(paths_requested(),
              (std::vector<std::string>{"/bad.json", "/missing", "/bad.json", "/latest.json"}));

    // Only non-2xx answers: nothing remembered, the general message.
    found = check({s_server->url("/missing"), s_server->url("/missing")});
    ASSERT_FALSE(found);
    // Without a remembered error there is nothing specific to report, so this fixed text is used.
    EXPECT_EQ(found.error().message, "Could not fetch a valid release JSON from the remote");
}

TEST_F(UpdateClientTest, transport_failures_are_the_http_clients_messages) {
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    struct Case {
        std::string name;
        std::string endpoint;
        bool trust_test_ca;
        // A fragment to look for in the message. The wording around it comes from the HTTP
        // library, so it is not compared in full.
        std::string mentions;
    };
    // The three cases fail at different stages: no TCP connection, a certificate from an unknown
    // issuer, and a trusted certificate that does not cover the name localhost.
    const std::vector<Case> cases = {
        {"connection refused", "https://127.0.0.1:1/latest.json", true, "Failed to connect"},
        {"unknown CA", s_server->url("/latest.json"), false, "SSL certificate problem"},
        {"host name mismatch",
         "https://localhost:" + std::to_string(s_server->port()) + "/latest.json", true,
         "localhost"},
    };
    // Trust is part of the configuration, so each case builds its own client.
    for (const Case& c : cases) {
        UpdaterSettings config = settings({c.endpoint});
        if (!c.trust_test_ca)
            config.extra_ca_file.clear();
        auto client = UpdateClient::create(config, facts());
        ASSERT_TRUE(client);
        auto found = client->check();
        ASSERT_FALSE(found) << c.name;
        // The client puts the address in front of the library's text, which tells the user which
        // endpoint failed.
        EXPECT_TRUE(found.error().message.starts_with("error sending request for url (" +
                                                      c.endpoint + "): "))
            << found.error().message;
        EXPECT_NE(found.error().message.find(c.mentions), std::string::npos)
            << c.name << ": " << found.error().message;
        // The log carries the same message behind its own prefix, so log and returned error cannot
        // drift apart.
        EXPECT_EQ(m_log.messages(kUpdateTarget).back(),
                  "failed to check for updates: " + found.error().message);
    }
}

TEST_F(UpdateClientTest, configuration_errors) {
    // An empty list is refused when the client is created, before any request. That is why the
    // download tests below pass an address they never ask for.
    auto empty = UpdateClient::create(settings({}), facts());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Updater does not have any endpoints set.");

    // The space makes the host invalid. check() reports errors from creation and from the request
    // alike, so this does not fix which of the two steps refuses it.
    auto unparsable = check({"https://exa mple.test/{{target}}"});
    ASSERT_FALSE(unparsable);
    EXPECT_FALSE(unparsable.error().message.empty());

    // The CA file is looked at on creation: a path that does not exist fails there and does not
    // silently fall back to the system's certificates.
    auto bad_ca = UpdaterSettings{settings({s_server->url("/x")})};
    bad_ca.extra_ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(UpdateClient::create(bad_ca, facts()));
}

TEST_F(UpdateClientTest, download_reports_every_piece) {
    const std::string body(300, 'p');
    // The delay keeps the pieces apart on the wire. Without it several could arrive in one read,
    // and the piece sizes compared below would vary.
    s_server->route("/sized", {{"body", body}, {"pieces", {100, 100, 100}}, {"delay", 0.05}});
    s_server->route("/chunked",
                    {{"body", body}, {"chunked", true}, {"pieces", {120, 180}}, {"delay", 0.05}});
    // This address is never requested. It is there because a client needs at least one endpoint.
    auto client = UpdateClient::create(settings({s_server->url("/x")}), facts());
    ASSERT_TRUE(client);

    // The same 300 bytes are sent with and without a length. Chunked transfer announces no total,
    // so the callback gets an empty optional there and a progress display has to cope with that.
    for (const auto& [path, expected_total] :
         std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
             {"/sized", 300}, {"/chunked", std::nullopt}}) {
        // Only the address is set, since the download uses nothing else from a found update to
        // make its request.
        AvailableUpdate update;
        update.download_url = s_server->url(path);
        std::vector<std::size_t> pieces;
        int finished = 0;
        auto package = client->download(
            update,
            [&](std::size_t piece, std::optional<std::uint64_t> total) {
                pieces.push_back(piece);
                EXPECT_EQ(total, expected_total);
            },
            [&] { ++finished; });
        ASSERT_TRUE(package) << package.error().message;
        EXPECT_EQ(package->view(), body);
        EXPECT_EQ(finished, 1);
        // The callback gets the size of the piece just received, not a running sum: 100, 100, 100
        // for the first path and 120, 180 for the second.
        const std::vector<std::size_t> expected_pieces =
            path == "/sized" ? std::vector<std::size_t>{100, 100, 100}
                             : std::vector<std::size_t>{120, 180};
        EXPECT_EQ(pieces, expected_pieces);
    }
    const auto requests = s_server->requests();
    // A package is asked for as binary data, unlike the manifest, which is asked for as JSON.
    EXPECT_EQ(requests.back()["headers"]["Accept"], "application/octet-stream");
}

TEST_F(UpdateClientTest, download_failures) {
    s_server->route("/missing", {{"status", 404}, {"body", "no such release"}});
    // The connection closes after 100 of the 1000 announced bytes, so the transfer has to fail and
    // not return a short package.
    s_server->route("/cut", {{"body", std::string(1000, 'c')}, {"close_after", 100}});
    // The announced length alone decides: the body has only four bytes, but 2000000000 is over the
    // limit.
    s_server->route("/huge", {{"body", "tiny"}, {"content_length", "2000000000"}});
    auto client = UpdateClient::create(settings({s_server->url("/x")}), facts());
    ASSERT_TRUE(client);
    // Shared by the three cases. It passes no progress callback, which the client has to accept,
    // and checks that the finish callback stays silent on failure, so a caller may take that
    // callback as proof of a complete package.
    auto download = [&](const std::string& path) {
        AvailableUpdate update;
        update.download_url = s_server->url(path);
        int finished = 0;
        auto result = client->download(update, nullptr, [&] { ++finished; });
        EXPECT_EQ(finished, 0) << path;
        return result;
    };
    auto missing = download("/missing");
    ASSERT_FALSE(missing);
    // Only the status reaches the message. The text the server sent with the 404 is left out.
    EXPECT_EQ(missing.error().message, "`Download request failed with status: 404 Not Found`");
    auto cut = download("/cut");
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().message.starts_with("error sending request for url ("))
        << cut.error().message;
    auto huge = download("/huge");
    ASSERT_FALSE(huge);
    // The limit is 1 GiB, or 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(huge.error().message, "the update server announced 2000000000 bytes, more than the "
                                    "limit of 1073741824 bytes");
}

TEST_F(UpdateClientTest, body_past_the_limit_stops_without_a_length) {
    // Chunked, so there is no announced length to refuse. The limit has to be applied to the bytes
    // as they come in, and 5000 of them pass 4096.
    s_server->route("/endless", {{"body", std::string(5000, 'e')}, {"chunked", true}});
    // Uses the HTTP client directly, because the limit can be set small here, while the update
    // client's own limit would need a body of over 1 GiB.
    auto http = HttpClient::create({.user_agent = "t/1",
                                    .extra_ca_file = s_server->ca_file().string(),
                                    .max_body_bytes = 4096});
    ASSERT_TRUE(http);
    auto response = http->get(s_server->url("/endless"), "*/*");
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, "the response body is larger than the limit of 4096 bytes");
}

TEST_F(UpdateClientTest, stalled_transfers_end_at_their_limits) {
    // Short limits; the shipped ones are 30 s each.
    const TransferLimits limits{.connect_timeout = std::chrono::milliseconds(500),
                                .low_speed_bytes = 1,
                                .low_speed_time = std::chrono::seconds(1)};
    SilentServer silent;
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    s_server->route("/stalled", {{"body", std::string(1000, 's')}, {"stall_after", 10}});
    // One client serves both halves: its endpoint is the silent listener for the check, while the
    // download below goes to the real server, so the same limits apply to both.
    UpdaterSettings config = settings({silent.url("/latest.json")});
    config.limits = limits;
    auto client = UpdateClient::create(config, facts());
    ASSERT_TRUE(client);

    // Accepted, but the TLS handshake never gets an answer: the connect time-out.
    auto found = client->check();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "error sending request for url (" +
                                         silent.url("/latest.json") +
                                         "): no connection within 0.5 s");

    // The head and a few bytes, then nothing: the low-speed limit.
    AvailableUpdate update;
    // The server sends 10 of 1000 bytes and then keeps the connection open. No close arrives to
    // end the transfer, so only the speed limit can.
    update.download_url = s_server->url("/stalled");
    auto package = client->download(update, nullptr, nullptr);
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message, "error sending request for url (" + update.download_url +
                                           "): the transfer stalled: less than 1 byte/s for 1 s");
}

TEST_F(UpdateClientTest, a_stalled_download_ends_when_cancelled) {
    s_server->route("/stalled", {{"body", std::string(1000, 's')}, {"stall_after", 10}});
    // Written by the helper thread while the transfer reads it through the callback, hence atomic.
    // It is declared before the client because the callback refers to it.
    std::atomic<bool> quitting{false};
    UpdaterSettings config = settings({s_server->url("/x")});
    // The other limits keep their defaults, so cancelling has to end the stalled transfer by
    // itself, long before the low-speed limit would.
    config.limits.cancelled = [&quitting] {
        return quitting.load();
    };
    auto client = UpdateClient::create(config, facts());
    ASSERT_TRUE(client);

    // Waiting for the request to show up in the server's log makes sure that the cancellation
    // meets a running transfer and not one that has yet to start.
    std::thread quit([&] {
        // Once the server has the request, the program quits.
        while (paths_requested().empty())
            std::this_thread::yield();
        quitting = true;
    });
    AvailableUpdate update;
    update.download_url = s_server->url("/stalled");
    auto package = client->download(update, nullptr, nullptr);
    // Has to come before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that was not joined ends the program.
    quit.join();
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error().message, "error sending request for url (" + update.download_url +
                                           "): cancelled, the program is quitting");
}

TEST_F(UpdateClientTest, plain_http_package_urls_are_refused) {
    // A signed package replayed over plain http by a network attacker: an older release.
    s_server->route(
        "/latest.json",
        {{"body", json{{"version", "1.0.2"},
                       {"url", "http://127.0.0.1:" + std::to_string(s_server->port()) + "/package"},
                       {"signature", "c2ln"}}
                      .dump()}});
    // The manifest arrives over https and offers a newer version, so the package address is the
    // only reason to refuse it. The check already fails, and no update is offered that could not
    // be downloaded.
    auto found = check({s_server->url("/latest.json")});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message,
              "refusing the package URL `http://127.0.0.1:" + std::to_string(s_server->port()) +
                  "/package`: packages are only downloaded over https");

    // Nor does the transfer itself speak anything but https, also for a package address that
    // did not come through the check.
    auto client = UpdateClient::create(settings({s_server->url("/x")}), facts());
    ASSERT_TRUE(client);
    // Built by hand to bypass check(), so the refusal below has to come from the download itself.
    AvailableUpdate update;
    update.download_url = "http://127.0.0.1:" + std::to_string(s_server->port()) + "/package";
    auto package = client->download(update, nullptr, nullptr);
    ASSERT_FALSE(package);
    // The manifest is the only request in the log: neither the refused check nor the direct
    // download asked for the package.
    EXPECT_EQ(paths_requested(), std::vector<std::string>{"/latest.json"});
}

TEST_F(UpdateClientTest, a_redirect_away_from_https_is_refused_and_named) {
    // Same host and path as a usable address, but with the http scheme, so the scheme is what gets
    // the redirect refused.
    const std::string plain = "http://127.0.0.1:" + std::to_string(s_server->port()) + "/latest.json";
    s_server->route("/moved", {{"status", 302}, {"headers", {{"Location", plain}}}});
    auto found = check({s_server->url("/moved")});
    ASSERT_FALSE(found);
    // Names both the address asked for and the redirect target, so a wrongly configured server can
    // be found from the message.
    EXPECT_EQ(found.error().message, "error sending request for url (" + s_server->url("/moved") +
                                         "): refused the redirect to " + plain +
                                         ": only https is followed");
    // The server saw the first request only. The redirect is refused before its target is
    // contacted.
    EXPECT_EQ(paths_requested(), std::vector<std::string>{"/moved"});
}

TEST_F(UpdateClientTest, https_redirects_are_followed_up_to_the_limit) {
    s_server->route("/latest.json", {{"body", manifest().dump()}});
    // The first redirect gives a full address and the second only a path, which has to be resolved
    // against the server that sent it.
    s_server->route("/first",
                    {{"status", 301}, {"headers", {{"Location", s_server->url("/second")}}}});
    s_server->route("/second", {{"status", 307}, {"headers", {{"Location", "/latest.json"}}}});
    auto found = check({s_server->url("/first")});
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_TRUE(found->has_value());
    // Each hop is a request of its own, and the check treats the last answer as if the endpoint
    // had sent it directly.
    EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/first", "/second", "/latest.json"}));

    // A server sending the client round in a circle: ten redirects are followed, the eleventh
    // is not, and the check fails rather than loop.
    std::filesystem::remove(s_server->folder() / "requests.jsonl");
    s_server->route("/circle",
                    {{"status", 302}, {"headers", {{"Location", s_server->url("/circle")}}}});
    EXPECT_FALSE(check({s_server->url("/circle")}));
    // Eleven requests are the original one plus ten followed redirects. The answer to the eleventh
    // is one more redirect, which is not followed.
    EXPECT_EQ(paths_requested(), std::vector<std::string>(11, "/circle"));
}

// Uses no fixture, so it needs no server. An empty result means that no usable length was
// announced, which is different from an announced length of 0.
TEST(ContentLength, plain_decimal_only) {
    struct Case {
        std::string_view value;
        std::optional<std::uint64_t> parsed;
    };
    // One leading plus and leading zeros are accepted, while signs without digits, a minus, spaces
    // and hexadecimal are not. The largest 64-bit value still parses, and one more gives an empty
    // result instead of wrapping round to 0, which would slip past a size limit.
    for (const Case& c : std::initializer_list<Case>{
             {"300", 300},
             {"+300", 300},
             {"0", 0},
             {"007", 7},
             {"18446744073709551615", UINT64_MAX},
             {"18446744073709551616", std::nullopt},
             {"99999999999999999999", std::nullopt},
             {"", std::nullopt},
             {"+", std::nullopt},
             {"-1", std::nullopt},
             {"3 00", std::nullopt},
             {"0x10", std::nullopt},
             {"++1", std::nullopt},
         })
        EXPECT_EQ(parse_content_length(c.value), c.parsed) << c.value;
}

} // namespace
} // namespace orlune::update
