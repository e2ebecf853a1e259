// SPDX-License-Identifier: MIT
#include "src/network/network.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/log.h"

namespace orlune::network {
namespace {

// Keeps the log records written during a test.
struct RecordingSink : log::Sink {
    // Level and text of each record in the order written. The fixture makes a new sink for each
    // test, but a test that loops over cases has to clear this itself.
    std::vector<std::pair<log::Level, std::string>> records;
    void write(const log::Record& record) noexcept override {
        records.emplace_back(record.level, std::string(record.message));
    }
};

// Captures log output from the Trace level on, so a test can require silence as well as a
// particular line.
class ProbeTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. The variables are removed from the whole
    // process and are not put back afterwards.
    static void SetUpTestSuite() {
        // Loopback listeners are probed directly; a proxy from the environment must not apply.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
    void SetUp() override { log::install(&m_sink, log::Level::Trace); }
    // The sink is a member of the fixture, so it must be uninstalled before the fixture is
    // destroyed, or the logger would keep a pointer to a dead object.
    void TearDown() override { log::uninstall(); }
    RecordingSink m_sink;
};

// A loopback TCP listener on an address of 127.0.0.0/8 and a free port.
class Listener {
public:
    // Tests that call make_silent pass a backlog of 0; the default of 16 would leave room for more
    // connections than it opens.
    explicit Listener(const char* ip, int backlog = 16) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, which makes bind choose a free one. getsockname then reads the chosen
        // port back, so the bytes kept in m_address form an address that can be connected to.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, ip, &address.sin_addr);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_address.bytes.assign(reinterpret_cast<std::uint8_t*>(&address),
                               reinterpret_cast<std::uint8_t*>(&address) + sizeof address);
    }
    ~Listener() {
        for (int fd : m_fillers)
            ::close(fd);
        ::close(m_fd);
    }
    // Fills the accept queue, so that the kernel drops further connection attempts: the
    // address then stays silent, as a host that drops packets does.
    void make_silent() {
        // Linux still queues one connection at a backlog of 0, so three attempts are enough to
        // fill the queue. The sockets are non-blocking because connect would otherwise wait for an
        // answer that does not come, and the pause after the loop gives the loopback handshake
        // time to finish.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const auto* target = reinterpret_cast<const sockaddr*>(m_address.bytes.data());
            ::connect(fd, target, static_cast<socklen_t>(m_address.bytes.size()));
            m_fillers.push_back(fd);
        }
        ::usleep(100'000);
    }
    const net::SocketAddress& address() const { return m_address; }
    std::uint16_t port() const {
        // The port is stored in network byte order and must be converted before it is put into a
        // URL.
        return ntohs(reinterpret_cast<const sockaddr_in*>(m_address.bytes.data())->sin_port);
    }

private:
    int m_fd = -1;
    net::SocketAddress m_address;
    std::vector<int> m_fillers;
};

TEST(ProbePort, follows_the_url_then_the_scheme_then_443) {
    const struct {
        std::string_view url;
        std::uint16_t port;
    } cases[] = {
        {"https://app.example.test", 443}, {"http://app.example.test", 80},
        {"https://app.example.test:8443", 8443}, {"http://app.example.test:443", 443},
        {"ws://h", 80}, {"wss://h", 443}, {"ftp://h", 21}, {"orlune://h", 443},
        {"gopher://h", 443}, {"https://h:443", 443}, {"foo://h:7", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe_port(*url::Url::parse(c.url)), c.port) << c.url;
}

TEST_F(ProbeTest, unparsable_url_logs_one_warning_and_looks_nothing_up) {
    int lookups = 0;
    ProbeFacilities facilities;
    // Counts the calls and would return a usable address, so a probe that went on after the parse
    // failure would show up in the count.
    facilities.resolve = [&](std::string_view, std::uint16_t) {
        ++lookups;
        return net::resolve("127.0.0.1", 1);
    };
    EXPECT_FALSE(is_reachable("https://exa mple.test", facilities));
    EXPECT_EQ(lookups, 0);
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_EQ(m_sink.records[0].first, log::Level::Warn);
    // Only the start is compared, because the parser's own reason follows it.
    EXPECT_TRUE(m_sink.records[0].second.starts_with(
        "Could not parse web URL for reachability check (https://exa mple.test): "));
}

TEST_F(ProbeTest, name_that_cannot_resolve_logs_one_info_line_and_connects_nowhere) {
    int connects = 0;
    ProbeFacilities facilities;
    // Only connect is replaced, so the name goes through the real lookup. The .invalid domain is
    // reserved and does not resolve, with or without a network.
    facilities.connect = [&](const net::SocketAddress&, std::chrono::milliseconds) {
        ++connects;
        return true;
    };
    EXPECT_FALSE(is_reachable("https://app.offline.invalid", facilities));
    EXPECT_EQ(connects, 0);
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_EQ(m_sink.records[0].first, log::Level::Info);
    // The resolver's error text sits between this start and the checked ending, and it varies
    // between systems. Port 443 comes from the https scheme.
    EXPECT_TRUE(m_sink.records[0].second.starts_with("DNS lookup failed for app.offline.invalid:443 ("))
        << m_sink.records[0].second;
    EXPECT_TRUE(m_sink.records[0].second.ends_with("); treating as offline"));
}

TEST_F(ProbeTest, silent_first_address_then_accepting_second_is_reachable) {
    Listener silent("127.0.0.5", 0);
    silent.make_silent();
    Listener accepting("127.0.0.6");
    std::vector<std::string> tried;
    ProbeFacilities facilities;
    // Returns the silent address first, so success depends on the probe moving on to the second
    // one after a timeout.
    facilities.resolve = [&](std::string_view, std::uint16_t) {
        return Result<std::vector<net::SocketAddress>>(
            std::vector{silent.address(), accepting.address()});
    };
    facilities.connect = [&](const net::SocketAddress& address, std::chrono::milliseconds timeout) {
        tried.push_back(address.to_string());
        // Checked for both addresses: the second gets the full 4000 ms too, not what the first
        // left over.
        EXPECT_EQ(timeout, std::chrono::milliseconds(4000));
        return net::can_connect(address, timeout);
    };
    EXPECT_TRUE(is_reachable("https://app.example.test", facilities));
    EXPECT_EQ(tried, (std::vector{silent.address().to_string(), accepting.address().to_string()}));
    // A failed attempt on one address is not logged.
    EXPECT_TRUE(m_sink.records.empty());
}

TEST_F(ProbeTest, ip_literal_is_used_as_is_and_accept_counts_as_reachable) {
    Listener listener("127.0.0.7");
    const std::string url = "http://127.0.0.7:" + std::to_string(listener.port());
    // No facilities are passed, so the default ones run. The listener does not call accept; the
    // kernel completes the handshake from the backlog, and that is enough to count as reachable.
    EXPECT_TRUE(is_reachable(url));

    // Nothing listens there any more: refused, false, and nothing logged.
    const std::string closed = "http://127.0.0.8:" + std::to_string(listener.port());
    EXPECT_FALSE(is_reachable(closed));
    EXPECT_TRUE(m_sink.records.empty());
}

TEST_F(ProbeTest, a_proxy_named_by_the_system_settings_is_probed_instead) {
    struct Case {
        const char* name;
        // Three outcomes are possible: a proxy, a successful answer naming none, and a failure.
        // The last two both lead to a direct probe of the web host.
        Result<std::optional<net::Proxy>> proxy;
        std::string probed;   // host:port the probe resolves
        std::string log_line; // the one line at info level or above, if any
    };
    const Case cases[] = {
        {"proxy named", std::optional<net::Proxy>{net::Proxy{.uri = "http://proxy.corp.test:3128",
                                                             .host = "proxy.corp.test",
                                                             .port = 3128}},
         "proxy.corp.test:3128",
         "Probing the proxy proxy.corp.test:3128 named for https://app.example.test"},
        {"direct", std::optional<net::Proxy>{}, "app.example.test:443", ""},
        {"settings unreadable", fail("no settings"), "app.example.test:443", ""},
    };
    for (const Case& c : cases) {
        m_sink.records.clear();
        std::vector<std::string> resolved;
        std::vector<std::string> asked;
        ProbeFacilities facilities;
        // Records the question, so the test can require that the settings are asked exactly once
        // and with the full URL, also when the answer is to go direct.
        facilities.proxy = [&](std::string_view url) {
            asked.emplace_back(url);
            return c.proxy;
        };
        facilities.resolve = [&](std::string_view host, std::uint16_t port) {
            resolved.push_back(std::string(host) + ":" + std::to_string(port));
            // Any valid address will do, since connect below accepts whatever it is given; the
            // test looks only at the host and port asked for.
            return net::resolve("127.0.0.1", 1);
        };
        facilities.connect = [](const net::SocketAddress&, std::chrono::milliseconds) {
            return true;
        };
        EXPECT_TRUE(is_reachable("https://app.example.test", facilities)) << c.name;
        EXPECT_EQ(asked, std::vector<std::string>{"https://app.example.test"}) << c.name;
        EXPECT_EQ(resolved, std::vector<std::string>{c.probed}) << c.name;
        std::vector<std::string> lines;
        // Lower level values are more severe, so this keeps Info and above and leaves out more
        // detailed records, which the cases do not pin down.
        for (const auto& [level, message] : m_sink.records)
            if (level <= log::Level::Info)
                lines.push_back(message);
        EXPECT_EQ(lines, c.log_line.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{c.log_line})
            << c.name;
    }
}

// Both addresses parse, so the parse warning does not apply; with no host to probe, the answer is
// false and nothing is logged.
TEST_F(ProbeTest, url_without_host_is_unreachable_without_a_log_line) {
    EXPECT_FALSE(is_reachable("mailto:someone@example.test"));
    EXPECT_FALSE(is_reachable("file:///tmp"));
    EXPECT_TRUE(m_sink.records.empty());
}

} // namespace
} // namespace orlune::network
