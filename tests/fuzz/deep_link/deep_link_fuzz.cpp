// SPDX-License-Identifier: MIT
// libFuzzer target: deep-link mapping. The first input byte picks the web application's address,
// the rest is the link as a launch gives it. An "orlune" link always maps, to an address that
// parses, lies on the web application's origin, keeps the link's query (or its absence) and
// has no fragment; a link of another scheme never maps; the launch arguments yield the link
// exactly when it starts with "orlune://" and parses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "src/deep_link/deep_link.h"

using namespace orlune;

namespace {

[[noreturn]] void fail_check(const char* what, std::string_view link, std::string_view target = {}) {
    std::fprintf(stderr, "%s\n  link: %.*s\n  target: %.*s\n", what, int(link.size()), link.data(),
                 int(target.size()), target.data());
    std::abort();
}

constexpr std::string_view kWebApps[] = {"https://app.orlune.io", "https://app.orlune.io/",
                                         "http://localhost:3000", "https://staging.orlune.io//"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view web_app = kWebApps[data[0] % std::size(kWebApps)];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::vector<std::string> args{"/usr/bin/orlune", text};
    const auto links = deep_link::links_in_args(args);
    const auto link = url::Url::parse(text);
    if (links.size() != ((text.starts_with("orlune://") && link) ? 1u : 0u))
        fail_check("the launch arguments give the wrong links", text);
    if (!link)
        return 0;

    const auto target = deep_link::link_target(*link, web_app);
    if (link->scheme() != deep_link::kScheme) {
        if (target)
            fail_check("a link of another scheme maps", text, *target);
        return 0;
    }
    if (!target)
        fail_check("an orlune link does not map", text);
    const auto address = url::Url::parse(*target);
    if (!address)
        fail_check("the mapped address does not parse", text, *target);
    const auto app = url::Url::parse(web_app);
    if (address->origin() != app->origin())
        fail_check("the mapped address leaves the web application", text, address->href());
    if (address->query().has_value() != link->query().has_value())
        fail_check("the query is not kept", text, address->href());
    if (address->fragment())
        fail_check("the mapped address has a fragment", text, address->href());
    return 0;
}
