// SPDX-License-Identifier: MIT
#include "src/spelling/spelling.h"

#include <algorithm>
#include <cstdlib>

namespace orlune::spelling {

namespace {

/// "de_DE.UTF-8@euro" -> "de_DE"; nothing for "C", "POSIX" and what is not a language name.
std::string language_of(std::string_view name) {
    // Without a "." or "@" the search gives npos and the whole name is kept. Cutting first lets
    // "C.UTF-8" be recognised as "C" below.
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    // ll or lll, optionally _CC (letters or digits, as in "es_419").
    const std::size_t underscore = name.find('_');
    const std::string_view language = name.substr(0, underscore);
    // Only lower-case names of two or three letters pass: "de" and "fil" do, "english" does not.
    if (language.size() < 2 || language.size() > 3 ||
        !std::all_of(language.begin(), language.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return {};
    // A region must be complete once there is an underscore: "de_" and "de_de" give nothing rather
    // than falling back to "de".
    if (underscore != std::string_view::npos) {
        const std::string_view region = name.substr(underscore + 1);
        if (region.size() < 2 || region.size() > 3 ||
            !std::all_of(region.begin(), region.end(),
                         [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
            return {};
    }
    return std::string(name);
}

// Skips empty names, so callers can pass language_of's result unchecked, and keeps the first place
// of a repeated one.
void add(std::vector<std::string>& languages, std::string language) {
    if (!language.empty() &&
        std::find(languages.begin(), languages.end(), language) == languages.end())
        languages.push_back(std::move(language));
}

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    // getenv returns null for an unset variable, which a std::string cannot be built from; unset
    // and empty thus look the same to the caller.
    return value ? value : "";
}

} // namespace

std::vector<std::string> languages_from_locale(const LocaleSettings& locale) {
    // The first non-empty setting wins even if it names no language: LC_ALL "C" with LANG "de_DE"
    // gives "en_US".
    const std::string& messages = !locale.lc_all.empty()        ? locale.lc_all
                                  : !locale.lc_messages.empty() ? locale.lc_messages
                                                                : locale.lang;
    const std::string main = language_of(messages);
    std::vector<std::string> languages;
    if (!main.empty()) {
        // With LANG "de_DE.UTF-8" and LANGUAGE "fr:de_DE:en" the loop collects fr, de_DE, en, and
        // adding main afterwards changes nothing. The views point into locale.language, which
        // outlives them.
        std::string_view list = locale.language;
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            add(languages, language_of(list.substr(0, colon)));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
    }
    add(languages, main);
    // The result is therefore never empty.
    if (languages.empty())
        languages.push_back("en_US");
    return languages;
}

LocaleSettings locale_from_environment() {
    return {variable("LANGUAGE"), variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
}

} // namespace orlune::spelling
