// SPDX-License-Identifier: MIT
// libFuzzer target for the URL parser: parse (without a base or against one of a few bases),
// read every component, serialise, parse the href again and require the same href; an href
// must be printable ASCII, and a special URL other than file must have a host.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/url.h"

namespace {

using orlune::url::Url;

[[noreturn]] void fail_check(const char* what, std::string_view input, std::string_view href) {
    std::fprintf(stderr, "%s\n  input: %.*s\n  href: %.*s\n", what, int(input.size()),
                 input.data(), int(href.size()), href.data());
    std::abort();
}

const Url* base_for(std::uint8_t selector) {
    static const Url bases[] = {
        *Url::parse("https://user:pw@app.orlune.io:8443/a/b/c?q=1#f"),
        *Url::parse("orlune:opaque?x"),
        *Url::parse("orlune://open/projects/42"),
        *Url::parse("file:///C:/dir/file.txt"),
        *Url::parse("file://host/share/x"),
        *Url::parse("sc:/a/b"),
    };
    return selector < std::size(bases) ? &bases[selector] : nullptr;
}

std::size_t touch(std::string_view text) {
    std::size_t sum = 0;
    for (char c : text)
        sum += static_cast<unsigned char>(c);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the base (most values: none); the rest is the input.
    const Url* base = base_for(data[0] % 16);
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto url = Url::parse(input, base);
    if (!url) {
        if (url.error().message.empty())
            fail_check("failure without a reason", input, {});
    } else {
        const std::string& href = url->href();
        volatile std::size_t sink =
            touch(url->scheme()) + touch(url->protocol()) + touch(url->username()) +
            touch(url->password()) + touch(url->host()) + touch(url->hostname()) +
            touch(url->port()) + touch(url->pathname()) + touch(url->search()) +
            touch(url->hash()) + touch(url->origin()) + touch(url->query().value_or("")) +
            touch(url->fragment().value_or(""));
        (void)sink;
        // Everything non-ASCII or control is escaped or converted: an href is printable ASCII.
        for (char c : href)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                fail_check("href holds a byte outside printable ASCII", input, href);
        if (url->is_special() && url->scheme() != "file" && url->hostname().empty())
            fail_check("special URL without a host", input, href);
        if (std::string(url->protocol()) != std::string(url->scheme()) + ":")
            fail_check("protocol is not scheme + ':'", input, href);
        const auto again = Url::parse(href);
        if (!again)
            fail_check("href does not parse again", input, href);
        if (again->href() != href)
            fail_check("href changes when parsed again", input, again->href());
        if (again->origin() != url->origin())
            fail_check("origin changes when parsed again", input, href);
    }
    volatile std::size_t sink = touch(orlune::url::percent_decode(input)) +
                                touch(orlune::url::percent_decode_utf8(input));
    (void)sink;
    if (input.size() < 4096) {
        const auto ascii = orlune::url::domain_to_ascii(input);
        if (ascii && ascii->empty())
            fail_check("empty domain", input, {});
    }
    return 0;
}
