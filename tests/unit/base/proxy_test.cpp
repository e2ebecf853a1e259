// SPDX-License-Identifier: MIT
// Reading the proxies the system's settings name: proxy URIs and WinHTTP-style lists.
#include <gtest/gtest.h>

#include "base/net.h"

namespace orlune::net {
namespace {

TEST(ProxyUri, scheme_host_and_port) {
    struct Case {
        std::string_view uri;
        std::string expected_uri; // empty: refused
        std::string host;
        std::uint16_t port = 0;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128", "127.0.0.1", 3128},
        {"http://proxy.corp.test:3128/", "http://proxy.corp.test:3128/", "proxy.corp.test", 3128},
        {"HTTP://Proxy.Corp.Test:8080", "http://Proxy.Corp.Test:8080", "proxy.corp.test", 8080},
        {"http://user:secret@proxy:8080", "http://user:secret@proxy:8080", "proxy", 8080},
        {"http://[::1]:3128", "http://[::1]:3128", "[::1]", 3128},
        {"https://proxy.corp.test", "https://proxy.corp.test", "proxy.corp.test", 443},
        {"http://proxy.corp.test", "http://proxy.corp.test", "proxy.corp.test", 1080},
        {"socks://proxy:1081", "socks5://proxy:1081", "proxy", 1081}, // any version: 5
        {"socks5h://proxy", "socks5h://proxy", "proxy", 1080},
        {"ftp://proxy:21", ""},
        {"proxy:3128", ""},
        {"http://:3128", ""},
        {"http://[::1", ""},
        {"http://proxy:0", ""},
        {"http://proxy:65536", ""},
        {"http://proxy:31x", ""},
    };
    for (const Case& c : cases) {
        const auto proxy = parse_proxy_uri(c.uri);
        if (c.expected_uri.empty()) {
            EXPECT_FALSE(proxy) << c.uri;
            continue;
        }
        ASSERT_TRUE(proxy) << c.uri << ": " << proxy.error().message;
        EXPECT_EQ(proxy->uri, c.expected_uri) << c.uri;
        EXPECT_EQ(proxy->host, c.host) << c.uri;
        EXPECT_EQ(proxy->port, c.port) << c.uri;
    }
}

TEST(ProxyList, entry_for_the_scheme_then_any_and_the_bypass_list) {
    struct Case {
        std::string_view list;
        std::string_view bypass;
        std::string_view url;
        std::string chosen; // the proxy's URI; empty: direct
    };
    const Case cases[] = {
        {"proxy:3128", "", "https://app.orlune.io/", "http://proxy:3128"},
        {"http=hp:80;https=sp:8443", "", "https://app.orlune.io/", "http://sp:8443"},
        {"http=hp:80 https=sp:8443", "", "http://app.orlune.io/", "http://hp:80"},
        {"https=sp:8443;any:3128", "", "http://app.orlune.io/", "http://any:3128"},
        {"http=hp:80", "", "https://app.orlune.io/", ""},
        {"socks=sk:1080", "", "https://app.orlune.io/", ""},
        {"proxy", "", "https://app.orlune.io/", "http://proxy:80"},
        {"https://sp:8443", "", "https://app.orlune.io/", "https://sp:8443"},
        {"", "", "https://app.orlune.io/", ""},
        {"proxy:3128", "<local>", "http://intranet/", ""},
        {"proxy:3128", "<local>", "https://app.orlune.io/", "http://proxy:3128"},
        {"proxy:3128", "*.orlune.io;10.*", "https://APP.orlune.io/", ""},
        {"proxy:3128", "*.orlune.io", "https://orlune.io.evil.test/", "http://proxy:3128"},
        {"proxy:3128", "http://127.0.0.*", "http://127.0.0.3:28613/", ""},
    };
    for (const Case& c : cases) {
        const auto chosen = select_listed_proxy(c.list, c.bypass, c.url);
        ASSERT_TRUE(chosen) << c.list << " / " << c.url << ": " << chosen.error().message;
        EXPECT_EQ(*chosen ? (*chosen)->uri : std::string(), c.chosen)
            << c.list << " / " << c.bypass << " / " << c.url;
    }
    EXPECT_FALSE(select_listed_proxy("proxy:99999", "", "https://app.orlune.io/"));
}

} // namespace
} // namespace orlune::net
