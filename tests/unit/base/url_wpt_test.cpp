// SPDX-License-Identifier: MIT
// Runs every case of the web-platform-tests URL data (tests/data/wpt-url/urltestdata.json):
// the href and each component must match, or parsing must fail. Cases listed in
// known_failures.json are expected to disagree, and must still disagree (so the list stays
// honest).
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/url.h"

namespace orlune::url {
namespace {

// Checks the URL parser against a table of JSON records. read_json loads both the cases and the
// list of expected disagreements; compare turns one record into a text of differences, where empty
// text means agreement. The test then requires empty text for an unlisted case and non-empty text
// for a listed one, so a listed case that starts to pass also fails the run.
nlohmann::json read_json(const std::string& name) {
    std::ifstream file(std::string(ORLUNE_WPT_URL_DIR) + "/" + name);
    EXPECT_TRUE(file) << "cannot open " << name;
    // The check above does not stop the function: with a file that did not open, parse throws here
    // and the test fails by that exception.
    return nlohmann::json::parse(file);
}

std::string describe(const nlohmann::json& test) {
    return "input " + test["input"].dump() + " base " + test["base"].dump();
}

// The differences between the expected record and ours, as text; empty when they agree.
std::string compare(const nlohmann::json& test) {
    // Stays empty when the record's base is null; the input is then parsed with a null base
    // pointer.
    std::optional<Result<Url>> base;
    if (test["base"].is_string()) {
        base.emplace(Url::parse(test["base"].get<std::string>()));
        if (!*base)
            return "base fails: " + base->error().message;
    }
    // base->value() is reached only for a base that parsed, since a failed one has already
    // returned.
    const auto url = Url::parse(test["input"].get<std::string>(), base ? &base->value() : nullptr);
    if (test.value("failure", false))
        return url ? "parsed as " + url->href() + ", expected failure" : "";
    if (!url)
        return "failed (" + url.error().message + "), expected " + test["href"].dump();

    std::string differences;
    const auto check = [&](const char* key, std::string_view actual) {
        // The record is const, and operator[] on a const object needs the key to be there, so
        // contains comes first. A component the record does not give is not compared.
        if (test.contains(key) && test[key].get<std::string>() != actual)
            differences += std::string(key) + ": " + std::string(actual) + " != " +
                           test[key].dump() + "; ";
    };
    check("href", url->href());
    check("protocol", url->protocol());
    check("username", url->username());
    check("password", url->password());
    check("host", url->host());
    check("hostname", url->hostname());
    check("port", url->port());
    check("pathname", url->pathname());
    check("search", url->search());
    check("hash", url->hash());
    check("origin", url->origin());
    return differences;
}

TEST(UrlWpt, every_case_of_urltestdata_matches) {
    const nlohmann::json data = read_json("urltestdata.json");
    std::set<std::pair<std::string, std::string>> known;
    // dump keeps a null base (null) apart from a string base ("null" in quotes). The lookup below
    // must build its key the same way.
    for (const auto& entry : read_json("known_failures.json"))
        known.emplace(entry["input"].get<std::string>(), entry["base"].dump());

    int cases = 0, passed = 0;
    for (const auto& test : data) {
        if (!test.is_object())
            continue; // comment strings
        ++cases;
        const std::string differences = compare(test);
        const bool listed = known.count({test["input"].get<std::string>(), test["base"].dump()});
        if (listed)
            EXPECT_FALSE(differences.empty())
                << describe(test) << " now passes: remove it from known_failures.json";
        else
            EXPECT_EQ(differences, "") << describe(test);
        passed += differences.empty();
    }
    // Pins the number of records, so that a shortened or replaced data file cannot pass unnoticed.
    EXPECT_EQ(cases, 891);
    std::cout << passed << " of " << cases << " cases pass, " << known.size()
              << " known failures\n";
}

} // namespace
} // namespace orlune::url
