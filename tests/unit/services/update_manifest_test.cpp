// SPDX-License-Identifier: MIT
#include "services/update/manifest.h"

#include <gtest/gtest.h>

namespace orlune::update {
namespace {

// Feeds JSON texts to parse_manifest_text and compares the parsed manifest, or the exact start of
// the error, with what is expected. A manifest carries its package either flat at the top level or
// in a map of platforms, and the tests pin both shapes, in object and array form. The platform
// tests go on from the parsed map: platform_keys lists the keys to try and choose_package takes
// the first one present. The rest covers the layers below, namely JSON reading with its nesting
// limit, the debug renderings and the RFC 3339 dates. The tests share no state, so they can run in
// any order.
constexpr std::string_view kUrl = "https://releases.example.test/orlune-1.0.2.exe";

// Success gives "(parsed)" instead of reading an error that is not there; no expected message
// starts with that text, so a wrongly accepted manifest shows up as a plain mismatch.
std::string error_of(std::string_view text) {
    auto manifest = parse_manifest_text(text);
    return manifest ? std::string("(parsed)") : manifest.error().message;
}

TEST(Manifest, flat_shape) {
    auto manifest = parse_manifest_text(R"({"version":"v1.0.2","notes":"fixes",
        "pub_date":"2026-01-15T10:00:00Z","url":"https://r.test/a.exe","signature":"c2ln",
        "unknown":[1,2]})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    // The leading v of "v1.0.2" is accepted on input and is gone from the rendered version.
    EXPECT_EQ(manifest->version.to_string(), "1.0.2");
    EXPECT_EQ(manifest->notes, "fixes");
    ASSERT_TRUE(manifest->pub_date);
    EXPECT_EQ(manifest->pub_date->text, "2026-01-15T10:00:00Z");
    EXPECT_FALSE(manifest->platforms);
    // Comparing the optional with a plain entry also fails when flat is empty, so no separate
    // check for presence is needed.
    EXPECT_EQ(manifest->flat, (PlatformEntry{"https://r.test/a.exe", "c2ln"}));
}

TEST(Manifest, package_addresses_are_kept_in_their_serialized_form) {
    // The transfer library takes no spaces or backslashes: it gets the address as parsed.
    auto manifest = parse_manifest_text(R"({"version":"1.0.2",
        "url":"HTTPS://R.test:443\\pkg/a b.exe","signature":"c2ln"})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->flat->url, "https://r.test/pkg/a%20b.exe");
}

TEST(Manifest, per_platform_shape_ignores_the_top_level_package) {
    auto manifest = parse_manifest_text(R"({"version":"1.0.2","url":"https://r.test/top.exe",
        "signature":"dG9w","platforms":{"windows-x86_64":{"url":"https://r.test/w.exe",
        "signature":"dw==","extra":true}}})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    // The top level holds a complete url and signature here, yet once `platforms` is present they
    // are not kept as a fallback.
    EXPECT_FALSE(manifest->flat);
    ASSERT_TRUE(manifest->platforms);
    EXPECT_EQ(manifest->platforms->at("windows-x86_64"),
              (PlatformEntry{"https://r.test/w.exe", "dw=="}));
}

TEST(Manifest, name_is_another_name_of_version) {
    auto manifest =
        parse_manifest_text(R"({"name":"1.0.3","url":"https://r.test/a.exe","signature":"s"})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.0.3");
}

// The positions are version, notes, pub_date, platforms, url, signature. A null stands for an
// absent member, and the array may stop early: the second text ends after the platforms, which is
// enough because a platform map needs no top-level url or signature.
TEST(Manifest, array_form_is_taken_by_position) {
    auto manifest = parse_manifest_text(
        R"(["1.0.2", null, "2026-01-15T10:00:00+01:00", null, "https://r.test/a.exe", "sig"])");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->version.to_string(), "1.0.2");
    EXPECT_EQ(manifest->flat, (PlatformEntry{"https://r.test/a.exe", "sig"}));
    auto per_platform = parse_manifest_text(
        R"(["1.0.2", "n", null, {"linux-x86_64":{"url":"https://r.test/l","signature":"s"}}])");
    ASSERT_TRUE(per_platform) << per_platform.error().message;
    EXPECT_TRUE(per_platform->platforms->contains("linux-x86_64"));
}

// Each row breaks one rule and gives the message it must produce. `name` and `version` fill the
// same field, so having both is a duplicate even when their values agree. When url and signature
// are both absent the url is reported, which fixes the order of those checks. The bare array
// ["1.0.2"] gets as far as the missing url, while an empty array already fails on its length.
TEST(Manifest, errors_name_the_member) {
    struct Case {
        std::string_view json;
        // Only the start of the message, because the address error goes on after its colon with
        // text that is not pinned here.
        std::string_view error;
    };
    for (const Case& c : std::initializer_list<Case>{
             {R"({"url":"https://r.test/a","signature":"s"})", "missing field `version`"},
             {R"({"version":"1.0.2","version":"1.0.3","url":"https://r.test/a","signature":"s"})",
              "duplicate field `version`"},
             {R"({"version":"1.0.2","name":"1.0.2","url":"https://r.test/a","signature":"s"})",
              "duplicate field `version`"},
             {R"({"name":"1.0.2","name":"1.0.2","url":"https://r.test/a","signature":"s"})",
              "duplicate field `version`"},
             {R"({"version":"1.0.2","url":"https://r.test/a","url":"https://r.test/b",
                 "signature":"s"})",
              "duplicate field `url`"},
             {R"({"version":"1.0.2","notes":"a","notes":"b","url":"https://r.test/a",
                 "signature":"s"})",
              "duplicate field `notes`"},
             {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"https://r.test/a",
                 "signature":"s","signature":"t"}}})",
              "duplicate field `signature`"},
             {R"({"version":"1.0.2"})", "the `url` field was not set on the updater response"},
             {R"({"version":"1.0.2","signature":"s"})",
              "the `url` field was not set on the updater response"},
             {R"({"version":"1.0.2","url":"https://r.test/a"})",
              "the `signature` field was not set on the updater response"},
             {R"(["1.0.2"])", "the `url` field was not set on the updater response"},
             {R"({"version":"1.0.2","pub_date":"yesterday","url":"https://r.test/a",
                 "signature":"s"})",
              "invalid value for `pub_date`: the 'year' component could not be parsed"},
             {R"({"version":"1.0.2","pub_date":"2026-02-30T10:00:00Z","url":"https://r.test/a",
                 "signature":"s"})",
              "invalid value for `pub_date`: the 'day' component was out of range"},
             {R"({"version":"1.0.2","pub_date":"2026-01-15","url":"https://r.test/a",
                 "signature":"s"})",
              "invalid value for `pub_date`: premature end of input while parsing 'T'"},
             {R"({"version":5,"url":"https://r.test/a","signature":"s"})",
              "invalid type: integer `5`, expected a string"},
             {R"({"version":"one","url":"https://r.test/a","signature":"s"})",
              "unexpected end of input while parsing minor version number"},
             {R"({"version":"1.0.2","platforms":{"linux-x86_64":{"url":"https://r.test/a"}}})",
              "missing field `signature`"},
             {R"({"version":"1.0.2","platforms":[]})", "invalid type: sequence, expected a map"},
             {R"({"version":"1.0.2","url":"not a url","signature":"s"})",
              "invalid value: string \"not a url\", expected an absolute URL: "},
             {R"("1.0.2")", "invalid type: string \"1.0.2\", expected struct ReleaseManifest"},
             {R"([])", "invalid length 0, expected struct ReleaseManifest"},
         }) {
        EXPECT_TRUE(error_of(c.json).starts_with(c.error))
            << c.json << "\n  gave: " << error_of(c.json);
    }
}

// This is the opposite of the rule inside one platform entry, where a second `signature` is
// refused as a duplicate field.
TEST(Manifest, platform_map_keys_may_repeat_with_the_last_winning) {
    // Only the manifest's own members are fields; the platforms object is a map.
    auto manifest = parse_manifest_text(R"({"version":"1.0.2","platforms":{
        "linux-x86_64":{"url":"https://r.test/a","signature":"1"},
        "linux-x86_64":{"url":"https://r.test/b","signature":"2"}}})");
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->platforms->at("linux-x86_64").signature, "2");
}

TEST(Manifest, platform_keys_and_fallback) {
    // The key with the installer kind comes before the plain one, and that order is the order of
    // preference in choose_package. Without an installer kind only the plain key is left.
    EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"),
              (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "aarch64", std::nullopt),
              (std::vector<std::string>{"linux-aarch64"}));

    auto manifest = parse_manifest_text(R"({"version":"1.0.2","platforms":{
        "windows-x86_64":{"url":"https://r.test/plain","signature":"p"},
        "windows-x86_64-msi":{"url":"https://r.test/msi","signature":"m"}}})");
    ASSERT_TRUE(manifest);
    // The map has no windows-x86_64-nsis, so the second key decides. The msi entry is passed over
    // although it is for the same system: a package of another installer kind is not a substitute.
    auto chosen = choose_package(*manifest, platform_keys("windows", "x86_64", "nsis"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->platform_key, "windows-x86_64");
    EXPECT_EQ(chosen->entry.url, "https://r.test/plain");

    // Both keys are in the map now, so this shows that the more specific one wins.
    chosen = choose_package(*manifest, platform_keys("windows", "x86_64", "msi"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->platform_key, "windows-x86_64-msi");

    auto only_msi = parse_manifest_text(R"({"version":"1.0.2","platforms":{
        "windows-x86_64-msi":{"url":"https://r.test/msi","signature":"m"}}})");
    // With the plain entry gone nothing matches, and the error lists the keys tried, in the order
    // they were tried.
    auto missing = choose_package(*only_msi, platform_keys("windows", "x86_64", "nsis"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` "
              "were found in the response `platforms` object");
}

TEST(Manifest, debug_renderings_show_types_and_package_data) {
    auto document = read_json(R"({"a":[1,true,null,"x"]})");
    ASSERT_TRUE(document);
    // Each value is shown with its JSON type, so the number 1 and the string "1" could not be
    // confused in a log.
    EXPECT_EQ(render_json_debug(document->value),
              R"(Object {"a": Array [Number(1), Bool(true), Null, String("x")]})");
    auto manifest = parse_manifest_text(R"({"version":"1.0.2","url":"https://r.test/a",
        "signature":"s"})");
    // Absent optional members print as None, and a flat package prints under Static.
    EXPECT_EQ(render_manifest_debug(*manifest),
              R"(ReleaseManifest { version: 1.0.2, notes: None, pub_date: None, data: Static { )"
              R"(PlatformEntry { url: "https://r.test/a", signature: "s" } } })");
}

TEST(Manifest, deep_nesting_is_refused_before_it_costs_memory) {
    // Builds arrays nested `depth` deep, each holding only the next one: a depth of 2 gives [[]].
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // 128 levels is the deepest accepted text; 129 in the loop below is the first one refused, so
    // the pair pins the limit exactly.
    EXPECT_TRUE(read_json(nested(128)));
    // 100000 levels used to take gigabytes (every level copied its path) and end the process.
    for (const std::size_t depth : {129u, 100000u}) {
        auto deep = read_json(nested(depth));
        ASSERT_FALSE(deep);
        // The message names the limit and not the depth found, so it is the same for 129 and
        // 100000 levels.
        EXPECT_EQ(deep.error().message, "nesting deeper than 128 levels");
    }
}

TEST(Rfc3339, accepts_offsets_fractions_and_leap_days) {
    using namespace std::chrono;
    auto utc = parse_rfc3339("2026-01-15T10:00:00Z");
    auto offset = parse_rfc3339("2026-01-15T11:30:00.250+01:30");
    ASSERT_TRUE(utc && offset);
    // 11:30:00.250 at +01:30 is 10:00:00.250 in UTC, a quarter of a second after the first
    // instant. The offset is taken off the instant and also kept by itself, as 90 minutes.
    EXPECT_EQ(offset->instant - utc->instant, milliseconds(250));
    EXPECT_EQ(offset->offset_minutes, 90);
    // One text for three allowances: 29 February in a leap year, lower-case t and z, and second 60
    // for a leap second.
    EXPECT_TRUE(parse_rfc3339("2024-02-29t23:59:60z"));
    // Refused in turn: a leap day in a common year, a missing offset, hour 24, and text after the
    // offset.
    EXPECT_FALSE(parse_rfc3339("2023-02-29T00:00:00Z"));
    EXPECT_FALSE(parse_rfc3339("2026-01-15T10:00:00"));
    EXPECT_FALSE(parse_rfc3339("2026-01-15T24:00:00Z"));
    EXPECT_FALSE(parse_rfc3339("2026-01-15T10:00:00Zjunk"));
}

TEST(Rfc3339, years_beyond_what_the_instant_holds_are_refused) {
    // The instant is in nanoseconds (1677-09-21 to 2262-04-11); years outside used to overflow.
    using namespace std::chrono;
    // The two dates in the middle lie at the edges. Signed 64-bit nanoseconds begin about 12
    // minutes into 1677-09-21, so that day's midnight is already outside, and they end late on
    // 2262-04-11, so the next midnight is too.
    for (const char* text : {"0000-01-01T00:00:00Z", "1500-06-01T12:00:00+01:00",
                             "1677-09-21T00:00:00Z", "2262-04-12T00:00:00Z", "9999-12-31T23:59:60Z"}) {
        auto parsed = parse_rfc3339(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message, "the date-time was out of the range of 1677 to 2262");
    }
    // The nearest dates inside the range must still parse, so that the check does not cut off more
    // than it has to.
    auto early = parse_rfc3339("1677-09-22T00:00:00Z");
    auto late = parse_rfc3339("2262-04-11T00:00:00.999999999Z");
    ASSERT_TRUE(early && late);
    // Instants before 1970 are negative; floor rounds them down to their own day, where a plain
    // cast would round toward zero.
    EXPECT_EQ(floor<days>(early->instant), sys_days(year{1677} / 9 / 22));
    // All nine digits of the fraction survive, even this close to the upper limit.
    EXPECT_EQ(late->instant - floor<days>(late->instant), nanoseconds(999999999));
}

} // namespace
} // namespace orlune::update
