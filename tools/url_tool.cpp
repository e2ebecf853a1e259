// SPDX-License-Identifier: MIT
// Reads one URL per line on standard input, optionally followed by a tab and a base URL, and
// prints the parsed href, or "failure: <reason>", one line per input line.
#include <cstdio>
#include <iostream>
#include <string>

#include "base/url.h"

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        std::string_view input = line;
        std::optional<orlune::Result<orlune::url::Url>> base;
        if (const std::size_t tab = input.find('\t'); tab != std::string_view::npos) {
            base.emplace(orlune::url::Url::parse(input.substr(tab + 1)));
            input = input.substr(0, tab);
        }
        if (base && !*base) {
            out += "failure: invalid base (";
            out += base->error().message;
            out += ")\n";
            continue;
        }
        const auto url = orlune::url::Url::parse(input, base ? &base->value() : nullptr);
        if (url) {
            out += url->href();
        } else {
            out += "failure: ";
            out += url.error().message;
        }
        out.push_back('\n');
        if (out.size() > 1 << 16) {
            std::cout << out;
            out.clear();
        }
    }
    std::cout << out << std::flush;
    return 0;
}
