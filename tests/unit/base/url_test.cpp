// SPDX-License-Identifier: MIT
#include "base/url.h"

#include <thread>
#include <vector>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

namespace orlune::url {
namespace {

struct HrefCase {
    std::string_view input;
    std::string_view base; // "" for none
    std::string_view href; // "" when parsing must fail
    std::string_view reason = {};
};

std::string parse_to_text(std::string_view input, std::string_view base_text) {
    std::optional<Result<Url>> base;
    if (!base_text.empty()) {
        base.emplace(Url::parse(base_text));
        if (!*base)
            return "bad base";
    }
    const auto url = Url::parse(input, base ? &base->value() : nullptr);
    return url ? url->href() : "failure: " + url.error().message;
}

// The addresses the program itself handles: deep links, the web application, local pages.
TEST(Url, parses_the_programs_own_addresses) {
    const HrefCase cases[] = {
        {"orlune://open/projects/42?tab=x#y", "", "orlune://open/projects/42?tab=x#y"},
        {"ORLUNE://Open/Projects/42", "", "orlune://Open/Projects/42"},
        {"orlune:open/projects", "", "orlune:open/projects"},
        {"orlune://open/a/../b/./c", "", "orlune://open/b/c"},
        {"orlune://open/caf%C3%A9 x", "", "orlune://open/caf%C3%A9%20x"},
        {"https://app.orlune.io/login", "", "https://app.orlune.io/login"},
        {"https://APP.Orlune.IO", "", "https://app.orlune.io/"},
        {"https://app.orlune.io:443/x", "", "https://app.orlune.io/x"},
        {"https://app.orlune.io//login", "", "https://app.orlune.io//login"},
        {"/settings?x=1", "https://app.orlune.io/login", "https://app.orlune.io/settings?x=1"},
        {"http://localhost:3000/", "", "http://localhost:3000/"},
        {"  https://app.orlune.io/\t\nlogin \n", "", "https://app.orlune.io/login"},
        {"file:///C:/Users/a/../../..", "", "file:///C:/"},
        {"file://localhost/etc/hosts", "", "file:///etc/hosts"},
    };
    for (const HrefCase& c : cases)
        EXPECT_EQ(parse_to_text(c.input, c.base), c.href) << c.input;
}

// Failures carry a short reason that log lines show as they are.
TEST(Url, failures_name_their_reason) {
    const HrefCase cases[] = {
        {"app.orlune.io/login", "", "", "missing scheme"},
        {"", "", "", "missing scheme"},
        {"https://app.orlune.io:65536/", "", "", "invalid port"},
        {"https://app.orlune.io:44x/", "", "", "invalid port"},
        {"https://app orlune.io/", "", "", "invalid host"},
        {"https://", "", "", "missing host"},
        {"https://user@/x", "", "", "missing host"},
        {"https://[::1/", "", "", "invalid IPv6 address"},
        {"https://[1:2:3:4:5:6:7:8:9]/", "", "", "invalid IPv6 address"},
        {"https://1.2.3.256/", "", "", "invalid IPv4 address"},
        {"https://0x100000000/", "", "", "invalid IPv4 address"},
        {"https://xn--a\xC3\xA9.com/", "", "", "invalid domain"},
        {"sc://a<b/", "", "", "invalid host"},
    };
    for (const HrefCase& c : cases)
        EXPECT_EQ(parse_to_text(c.input, c.base), "failure: " + std::string(c.reason)) << c.input;
}

TEST(Url, getters_give_the_web_platform_forms) {
    const auto url = Url::parse("HTTPS://us%65r:p%40ss@Example.COM:8443/a/b?q=1&r=%20#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://us%65r:p%40ss@example.com:8443/a/b?q=1&r=%20#frag");
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->protocol(), "https:");
    EXPECT_EQ(url->username(), "us%65r");
    EXPECT_EQ(url->password(), "p%40ss");
    EXPECT_EQ(url->host(), "example.com:8443");
    EXPECT_EQ(url->hostname(), "example.com");
    EXPECT_EQ(url->port(), "8443");
    EXPECT_EQ(url->port_number(), 8443);
    EXPECT_EQ(url->default_port(), 443);
    EXPECT_EQ(url->pathname(), "/a/b");
    EXPECT_EQ(url->search(), "?q=1&r=%20");
    EXPECT_EQ(url->query(), "q=1&r=%20");
    EXPECT_EQ(url->hash(), "#frag");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->origin(), "https://example.com:8443");
    EXPECT_EQ(url->host_kind(), HostKind::Domain);
    EXPECT_TRUE(url->is_special());
    EXPECT_FALSE(url->has_opaque_path());

    // Empty query and fragment: present, but the getters give "".
    const auto empty = Url::parse("orlune://open?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->search(), "");
    EXPECT_EQ(empty->query(), "");
    EXPECT_EQ(empty->hash(), "");
    EXPECT_EQ(empty->fragment(), "");
    EXPECT_EQ(empty->pathname(), "");
    EXPECT_EQ(empty->host_kind(), HostKind::Opaque);
    EXPECT_FALSE(empty->is_special());
    EXPECT_EQ(empty->default_port(), std::nullopt);

    const auto none = Url::parse("https://example.com:443/");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->port(), "");
    EXPECT_EQ(none->port_number(), std::nullopt);
    EXPECT_EQ(none->host(), "example.com");
    EXPECT_EQ(none->query(), std::nullopt);
    EXPECT_EQ(none->fragment(), std::nullopt);
}

TEST(Url, host_kinds_and_their_serialisations) {
    struct Case {
        std::string_view input;
        HostKind kind;
        std::string_view hostname;
    };
    const Case cases[] = {
        {"http://0x7f.1/", HostKind::IPv4, "127.0.0.1"},
        {"http://4294967295/", HostKind::IPv4, "255.255.255.255"},
        {"http://0300.0250.1/", HostKind::IPv4, "192.168.0.1"},
        {"http://[0:0:0:0:0:0:0:1]/", HostKind::IPv6, "[::1]"},
        {"http://[1:0:0:2:0:0:0:3]/", HostKind::IPv6, "[1:0:0:2::3]"},
        {"http://[::ffff:192.168.0.1]/", HostKind::IPv6, "[::ffff:c0a8:1]"},
        {"http://[1:2:3:4:5:6:7::]/", HostKind::IPv6, "[1:2:3:4:5:6:7:0]"},
        {"http://fa\xC3\x9F.de/", HostKind::Domain, "xn--fa-hia.de"},
        {"http://\xE2\x98\x83.net/", HostKind::Domain, "xn--n3h.net"},
        {"http://%41.com/", HostKind::Domain, "a.com"},
        {"sc://H%C3%A9/", HostKind::Opaque, "H%C3%A9"},
        {"sc:///x", HostKind::Empty, ""},
        {"file:///x", HostKind::Empty, ""},
        {"sc:x", HostKind::None, ""},
        {"sc:/x", HostKind::None, ""},
    };
    for (const Case& c : cases) {
        const auto url = Url::parse(c.input);
        ASSERT_TRUE(url) << c.input << ": " << url.error().message;
        EXPECT_EQ(url->host_kind(), c.kind) << c.input;
        EXPECT_EQ(url->hostname(), c.hostname) << c.input;
        EXPECT_EQ(url->has_host(), c.kind != HostKind::None) << c.input;
    }
}

TEST(Url, origins) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"https://app.orlune.io/login", "https://app.orlune.io"},
        {"http://localhost:3000/x", "http://localhost:3000"},
        {"ws://h:80/", "ws://h"},
        {"blob:https://app.orlune.io/uuid", "https://app.orlune.io"},
        {"blob:orlune://open/x", "null"},
        {"file:///etc/hosts", "null"},
        {"orlune://open/projects/42", "null"},
    };
    for (const auto& [input, origin] : cases)
        EXPECT_EQ(Url::parse(input)->origin(), origin) << input;
}

TEST(Url, relative_resolution_against_a_base) {
    const HrefCase cases[] = {
        {"../c?d", "https://h/a/b/", "https://h/a/c?d"},
        {"../../../../x", "https://h/a/b", "https://h/x"},
        {"//other/p", "https://h/a", "https://other/p"},
        {"#top", "orlune:opaque", "orlune:opaque#top"},
        {"x", "orlune:opaque", "", "missing scheme"},
        {"C|/x", "file:///D:/y", "file:///C:/x"},
        {"/x", "file:///D:/y", "file:///D:/x"},
        {"?q", "orlune://open/p?old#f", "orlune://open/p?q"},
        {"\\\\evil\\x", "https://h/", "https://evil/x"},
    };
    for (const HrefCase& c : cases) {
        const std::string expected =
            c.href.empty() ? "failure: " + std::string(c.reason) : std::string(c.href);
        EXPECT_EQ(parse_to_text(c.input, c.base), expected) << c.input << " against " << c.base;
    }
}

// Serialising and parsing again gives the same href (what the fuzzer checks at scale).
TEST(Url, href_is_stable_under_reparsing) {
    for (std::string_view input : {"sc:/.//x", "web+demo:/..//not-a-host/", "file://C|/a/..",
                                   "http://[::1]:80/%2e%2E/?'#`", "sc://%/ \x01", "a:\t b?c d"}) {
        const auto first = Url::parse(input);
        ASSERT_TRUE(first) << input;
        const auto second = Url::parse(first->href());
        ASSERT_TRUE(second) << first->href();
        EXPECT_EQ(second->href(), first->href());
    }
}

// Each thread reuses its own scratch record: parsing on several threads at once gives each
// the same answers as parsing on one. The threads come and go in generations, each ending
// while the others still parse, and the paths are long enough to live on the heap: a record
// freed wrongly at a thread's end (as mingw-w64's thread-local storage once did) shows here as
// wrong answers or a damaged heap.
TEST(Url, parses_on_several_threads_at_once) {
    const std::string long_path = "https://app.orlune.io/" + std::string(300, 'p') + "?" + std::string(100, 'q');
    const std::string_view inputs[] = {"https://app.orlune.io/a/../b?c#d", "orlune://open/x%20y",
                                       "http://[::1]:3000/", "file:///C|/x", "http://\xC3\xA9.de/",
                                       "no scheme", "https://h:99999/", long_path};
    std::vector<std::string> expected;
    for (std::string_view input : inputs)
        expected.push_back(parse_to_text(input, ""));
    std::vector<int> mismatches(4, 0);
    std::vector<std::string> first_mismatch(4); // what a thread got wrong first, and where
    for (int generation = 0; generation < 8; ++generation) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 100 + 50 * t; ++round)
                    for (std::size_t i = 0; i < std::size(inputs); ++i) {
                        const std::string got = parse_to_text(inputs[i], "");
                        if (got == expected[i])
                            continue;
                        if (!mismatches[t]++)
                            first_mismatch[t] = fmt::format("generation {}, round {}: {:?} gave {:?}",
                                                            generation, round, inputs[i], got);
                    }
            });
        for (std::thread& thread : threads)
            thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0)) << fmt::format("{}", fmt::join(first_mismatch, "\n"));
}

TEST(Url, formats_as_its_href) {
    const auto url = Url::parse("ORLUNE://open/x y");
    ASSERT_TRUE(url);
    EXPECT_EQ(fmt::format("deep link {} -> {}", *url, url->pathname()),
              "deep link orlune://open/x%20y -> /x%20y");
}

TEST(Url, percent_decoding) {
    EXPECT_EQ(percent_decode("%41%2f%2F%zz%4"), "A//%zz%4");
    EXPECT_EQ(percent_decode("projects%2042"), "projects 42");
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));
    EXPECT_EQ(percent_decode_utf8("caf%C3%A9"), "caf\xC3\xA9");
    EXPECT_EQ(percent_decode_utf8("%FFx%C3"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
    EXPECT_EQ(percent_decode(""), "");
}

TEST(Url, domain_to_ascii_follows_uts46_nontransitional) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Example.COM", "example.com"},
        {"fa\xC3\x9F.de", "xn--fa-hia.de"},                  // deviation kept (ß)
        {"\xE2\x98\x95.us", "xn--53h.us"},                   // emoji: valid in UTS #46
        {"www.foo\xE3\x80\x82" "bar.com", "www.foo.bar.com"}, // ideographic full stop
        {"a\xC2\xAD" "b", "ab"},                             // soft hyphen maps to nothing
        {"\xEF\xBC\xA7\xEF\xBD\x8F.com", "go.com"},          // full-width letters
        {"xn--a", "xn--a"},                                  // ASCII: only lower-cased
        // Beside libidn2: hyphen rules off, ASCII symbols allowed, deviations kept next to
        // symbols that only transitional lookup accepts.
        {"-\xC3\xB1-", "xn-----zja"},
        {"ab--\xC3\xB1", "xn--ab---jqa"},
        {"a&\xC3\xA9", "xn--a&-cja"},
        {"example.org,test\xC3\x9F\xE2\x8C\xA3", "example.xn--org,test-xya4388f"},
        {"\xCF\x82\xE2\x98\x83.gr", "xn--3xa256o.gr"},
    };
    for (const auto& [input, ascii] : cases) {
        const auto result = domain_to_ascii(input);
        ASSERT_TRUE(result) << input << ": " << result.error().message;
        EXPECT_EQ(*result, ascii) << input;
    }
    for (std::string_view bad : {std::string_view(""), std::string_view("a b"),
                                 std::string_view("a%b"), std::string_view("\xC2\xAD"),
                                 std::string_view("\xEF\xB7\x90zyx.com"),
                                 std::string_view("xn--a.\xC3\xA9"),
                                 std::string_view("a\xE2\x80\x8C" "b"),
                                 std::string_view("a\0\xC3\xA9", 4), // NUL must not end the text
                                 std::string_view("\xC3\xA9\x01")})
        EXPECT_FALSE(domain_to_ascii(bad)) << bad;
}

// Hostile input: huge, repetitive or malformed. Each must parse or fail, never crash; the
// fuzzer covers the rest.
TEST(Url, hostile_inputs_parse_or_fail_cleanly) {
    const std::string big(1 << 20, 'a');
    const std::string inputs[] = {
        "http://" + big,
        "http://" + std::string(1 << 16, '@'),
        "http://" + std::string(1 << 16, '[') + "]",
        "sc://" + std::string(1 << 16, ':'),
        "http://h/" + std::string(1 << 18, '.') + "/..",
        [] {
            std::string s = "http://h";
            for (int i = 0; i < 50000; ++i)
                s += "/x/..";
            return s;
        }(),
        "http://" + std::string(1 << 16, '\xE2') + ".com",
        "http://\xF0\x9F\x98\x80" + std::string(5000, 'b') + ".com",
        "http://xn--" + std::string(5000, '9') + ".\xC3\xA9",
        "http://1." + std::string(1 << 16, '9'),
        "http://[" + std::string(1 << 16, ':') + "]",
        std::string("http://a\0b/", 11),
        "\xFF\xFE:\xC0\x80",
    };
    for (const std::string& input : inputs) {
        const auto url = Url::parse(input);
        if (url) {
            for (char c : url->href())
                ASSERT_TRUE(c >= 0x20 && c <= 0x7E) << "href holds byte " << int(c);
            const auto again = Url::parse(url->href());
            ASSERT_TRUE(again);
            EXPECT_EQ(again->href(), url->href());
        } else {
            EXPECT_FALSE(url.error().message.empty());
        }
    }
}

} // namespace
} // namespace orlune::url
