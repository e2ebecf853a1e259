// SPDX-License-Identifier: MIT
// The update component's HTTP clients keep one contract (http_client.h). This one source runs
// on Linux against libcurl and, built for Windows, under Wine against WinHTTP; the servers are
// tests/support/contract_servers.py on 127.0.0.1. On Linux the test starts them itself and
// trusts their CA as the extra bundle; under Wine tests/windows/with_contract_servers.py starts
// them, puts the CA into the prefix's root store and names them in ORLUNE_CONTRACT_SERVERS and
// ORLUNE_CONTRACT_DIR.
#include "services/update/http_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace orlune::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Servers {
    std::string https, plain, silent, old_tls; // ports
    fs::path folder;
    int pid = 0;
};

#ifndef _WIN32
// The servers of this test program, started once; they end with it (their output pipe).
Servers start_servers() {
    char pattern[] = "/tmp/orlune-contract-XXXXXX";
    if (!::mkdtemp(pattern))
        std::abort();
    Servers servers;
    servers.folder = pattern;
    const std::string command = std::string("exec '") + ORLUNE_TEST_PYTHON + "' '" +
                                ORLUNE_CONTRACT_SERVERS_SCRIPT + "' '" + servers.folder.string() +
                                "'";
    std::FILE* output = ::popen(command.c_str(), "re");
    char line[256] = {};
    if (!output || !std::fgets(line, sizeof line, output))
        std::abort();
    std::istringstream fields(line);
    fields >> servers.https >> servers.plain >> servers.silent >> servers.old_tls >> servers.pid;
    return servers;
}
#endif

const Servers& servers() {
    static const Servers running = [] {
        const char* ports = std::getenv("ORLUNE_CONTRACT_SERVERS");
        const char* folder = std::getenv("ORLUNE_CONTRACT_DIR");
        if (ports && folder) {
            Servers given;
            std::istringstream fields(ports);
            fields >> given.https >> given.plain >> given.silent >> given.old_tls;
            given.folder = folder;
            return given;
        }
#ifdef _WIN32
        return Servers{};
#else
        return start_servers();
#endif
    }();
    return running;
}

class HttpContract : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Only 127.0.0.1 is spoken to; a proxy from the environment must not get between.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
#ifdef _WIN32
            _putenv_s(name, "");
#else
            ::unsetenv(name);
#endif
    }
    static void TearDownTestSuite() {
#ifndef _WIN32
        if (servers().pid > 0) {
            ::kill(servers().pid, SIGTERM);
            fs::remove_all(servers().folder);
        }
#endif
    }

    void SetUp() override {
        if (servers().https.empty())
            GTEST_SKIP() << "run through with_contract_servers.py";
        fs::remove(servers().folder / "requests.jsonl");
        m_routes = json::object();
    }

    /// The shipped limits are 30 s each; these are short so the cases end soon. The connection
    /// limit counts the TLS handshake, which on a loaded machine (a Windows test program's first
    /// handshake under Wine above all) can take longer than the half second the silent server's
    /// case waits: only that case has the short one.
    static TransferLimits short_limits(std::chrono::milliseconds connect = std::chrono::seconds(20)) {
        return {.connect_timeout = connect,
                .low_speed_bytes = 1,
                .low_speed_time = std::chrono::seconds(1)};
    }

    static HttpClient client(TransferLimits limits = short_limits()) {
        HttpSettings settings{.user_agent = "orlune-contract/1", .limits = std::move(limits)};
#ifndef _WIN32
        settings.extra_ca_file = (servers().folder / "ca.pem").string();
#endif
        auto made = HttpClient::create(std::move(settings));
        EXPECT_TRUE(made) << made.error().message;
        return std::move(*made);
    }

    void route(const std::string& path, json answer) {
        m_routes[path] = std::move(answer);
        const fs::path temporary = servers().folder / "routes.json.new";
        std::ofstream(temporary, std::ios::binary) << m_routes.dump();
        fs::rename(temporary, servers().folder / "routes.json");
    }

    static std::vector<std::string> paths_requested() {
        std::vector<std::string> paths;
        std::ifstream log(servers().folder / "requests.jsonl", std::ios::binary);
        for (std::string line; std::getline(log, line);)
            if (!line.empty())
                paths.push_back(json::parse(line)["path"]);
        return paths;
    }

    static std::string https(const std::string& path) {
        return "https://127.0.0.1:" + servers().https + path;
    }
    static std::string plain(const std::string& path) {
        return "http://127.0.0.1:" + servers().plain + path;
    }
    static std::string silent(const std::string& path) {
        return "https://127.0.0.1:" + servers().silent + path;
    }
    static std::string old_tls(const std::string& path) {
        return "https://127.0.0.1:" + servers().old_tls + path;
    }
    static std::string failure(const std::string& url, const std::string& reason) {
        return "error sending request for url (" + url + "): " + reason;
    }

    json m_routes;
};

TEST_F(HttpContract, failures_read_the_same_on_every_platform) {
    route("/hold", {{"hold", true}});
    route("/stalled", {{"body", std::string(1000, 's')}, {"stall_after", 10}});
    route("/cut", {{"body", std::string(1000, 'c')}, {"close_after", 100}});
    route("/to-http", {{"status", 302}, {"headers", {{"Location", plain("/manifest")}}}});
    route("/circle", {{"status", 302}, {"headers", {{"Location", "/circle"}}}});
    route("/manifest", {{"body", "{}"}});
    const struct {
        const char* name;
        std::string url;
        std::string message;
        std::vector<std::string> requested;
    } cases[] = {
        {"accepted, the TLS handshake never answered", silent("/manifest"),
         failure(silent("/manifest"), "no connection within 0.5 s"), {}},
        {"the request never answered", https("/hold"),
         failure(https("/hold"), "the transfer stalled: less than 1 byte/s for 1 s"), {"/hold"}},
        {"the body stops coming", https("/stalled"),
         failure(https("/stalled"), "the transfer stalled: less than 1 byte/s for 1 s"),
         {"/stalled"}},
        {"the connection ends mid-body", https("/cut"),
         failure(https("/cut"), "transfer closed with 900 bytes remaining to read"), {"/cut"}},
        {"a redirect to http:", https("/to-http"),
         failure(https("/to-http"),
                 "refused the redirect to " + plain("/manifest") + ": only https is followed"),
         {"/to-http"}},
        {"a plain http address", plain("/manifest"),
         failure(plain("/manifest"), "only https addresses are fetched"), {}},
        {"a redirect loop", https("/circle"),
         failure(https("/circle"), "Maximum (10) redirects followed"),
         std::vector<std::string>(11, "/circle")},
    };
    const HttpClient http = client();
    const HttpClient impatient = client(short_limits(std::chrono::milliseconds(500)));
    for (const auto& c : cases) {
        fs::remove(servers().folder / "requests.jsonl");
        const bool silent_server = c.url.starts_with(silent(""));
        auto response = (silent_server ? impatient : http).get(c.url, "application/json");
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message, c.message) << c.name;
        EXPECT_EQ(paths_requested(), c.requested) << c.name;
    }
}

TEST_F(HttpContract, https_redirects_are_followed) {
    route("/first", {{"status", 301}, {"headers", {{"Location", https("/second")}}}});
    route("/second", {{"status", 307}, {"headers", {{"Location", "/manifest?x=1"}}}});
    route("/manifest?x=1", {{"body", R"({"version":"1.0.2"})"}});
    auto response = client().get(https("/first"), "application/json");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->head.status, 200);
    EXPECT_EQ(response->body, R"({"version":"1.0.2"})");
    EXPECT_EQ(paths_requested(), (std::vector<std::string>{"/first", "/second", "/manifest?x=1"}));
}

// The limits are long here: the transfer can only end by the cancellation. It is cancelled
// once it has been asked a few times (so it was waiting), and for the held request once the
// server has it.
TEST_F(HttpContract, quitting_ends_a_waiting_transfer_with_the_cancel_text) {
    route("/hold", {{"hold", true}});
    const struct {
        const char* name;
        std::string url;
        bool after_the_request;
    } cases[] = {
        {"before the TLS handshake ended", silent("/manifest"), false},
        {"waiting for the answer", https("/hold"), true},
    };
    for (const auto& c : cases) {
        fs::remove(servers().folder / "requests.jsonl");
        std::atomic<int> asked{0};
        TransferLimits limits{.connect_timeout = std::chrono::seconds(600),
                              .low_speed_bytes = 1,
                              .low_speed_time = std::chrono::seconds(600)};
        limits.cancelled = [&] {
            if (c.after_the_request && paths_requested().empty())
                return false;
            return ++asked > 2;
        };
        auto response = client(std::move(limits)).get(c.url, "application/json");
        ASSERT_FALSE(response) << c.name;
        EXPECT_EQ(response.error().message,
                  failure(c.url, "cancelled, the program is quitting"))
            << c.name;
        EXPECT_EQ(asked.load(), 3) << c.name << ": asked again after it said yes";
    }
}

TEST_F(HttpContract, servers_below_tls_1_2_are_refused) {
    route("/manifest", {{"body", "{}"}});
    // The same certificate and routes over TLS 1.2 and up: trusted and answered.
    auto modern = client().get(https("/manifest"), "application/json");
    ASSERT_TRUE(modern) << modern.error().message;
    EXPECT_EQ(modern->body, "{}");

    fs::remove(servers().folder / "requests.jsonl");
    auto old = client().get(old_tls("/manifest"), "application/json");
    ASSERT_FALSE(old) << "a TLS 1.0/1.1 server was spoken to";
    EXPECT_EQ(old.error().message.rfind(failure(old_tls("/manifest"), ""), 0), 0u)
        << old.error().message;
    EXPECT_TRUE(paths_requested().empty());
}

} // namespace
} // namespace orlune::update
