// SPDX-License-Identifier: MIT
// The window-state file: strict reading, the one written form, loading that never harms the
// file, and the replacement of the old file.
#include "services/window_state/state_file.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "services/window_state/replace_file.h"

namespace orlune::window_state {
namespace {

namespace fs = std::filesystem;

// Pins how window records are read from and written to their file. The parameterised cases build
// JSON from one valid record with a single change and check that parse_table accepts it whole or
// refuses it. Further tests fix the written form against a fixture file and the round trip through
// serialize_table. The folder tests then use real files: load_table must leave a bad file as it
// is, and save_table and replace_file must leave either the new content or the old, without a
// temporary file beside it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream closes on return, so the bytes are in the file before the test reads it or takes its
// write time.
void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

/// A record's ten keys; `replace` takes the place of the key it starts with, `drop` is left out
/// and `extra` is added at the end.
std::string record_text(std::string_view replace = {}, std::string_view drop = {},
                        std::string_view extra = {}) {
    // The same values as kRecord, so an unchanged text must parse to exactly that record.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"width", "1280"},  {"height", "800"},      {"x", "320"},        {"y", "140"},
        {"prev_x", "300"},  {"prev_y", "120"},      {"maximized", "false"},
        {"visible", "true"}, {"decorated", "true"}, {"fullscreen", "false"}};
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        // Skipped before the separator is written, so dropping a key leaves no stray comma, not
        // even for the first one.
        if (name == drop) continue;
        text += first ? "" : ", ";
        first = false;
        // The closing quote belongs to the prefix, so a replacement is matched on the whole key
        // and not on the start of a longer one.
        const std::string prefix = "\"" + name + "\"";
        if (!replace.empty() && replace.starts_with(prefix)) {
            // The replacement is put in as it stands, value included. It may hold more than one
            // pair: `"x": 320, "x": 320` is how the duplicate cases are made.
            text += replace;
        } else {
            text += prefix + ": " + value;
        }
    }
    if (!extra.empty()) text += std::string(", ") + std::string(extra);
    return text + "}";
}

const SavedWindow kRecord{1280, 800, 320, 140, 300, 120, false, true, true, false};

struct ParseCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    std::string text;
    bool valid;
};

class ParseTableTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTableTest, AcceptsOnlyWholeValidRecords) {
    const ParseCase& c = GetParam();
    const auto table = parse_table(c.text);
    ASSERT_EQ(table.has_value(), c.valid) << c.text;
    // Every valid case expects the same record, so keys that are skipped must leave no trace in
    // the result, even a nested one that contains `width` or `x` itself.
    if (c.valid) {
        ASSERT_EQ(table->size(), 1u) << c.text;
        EXPECT_EQ(table->at("main"), kRecord);
    } else {
        EXPECT_FALSE(table.error().message.empty());
    }
}

std::string with_main(std::string record) { return "{\"main\": " + record + "}"; }
// The good record comes first, so a refusal shows that one bad record fails the whole table
// instead of being left out.
std::string with_two(std::string bad) { return "{\"main\": " + record_text() + ", \"splashscreen\": " + bad + "}"; }

// The number cases sit one past the limits: 4294967296 for an unsigned 32-bit width, 2147483648
// and -2147483649 for a signed x. 1280.0 and 1e3 are whole numbers in value but are refused for
// how they are written. Repeated keys are refused at every level, including unknown keys, objects
// inside skipped values, and a first value that is null or of the wrong type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTableTest,
    ::testing::Values(
        ParseCase{"plain", with_main(record_text()), true},
        ParseCase{"extra_number_key_skipped", with_main(record_text({}, {}, "\"zoom\": 1.5")), true},
        ParseCase{"extra_nested_key_skipped",
                  with_main(record_text({}, {}, "\"extra\": {\"width\": [1, {\"x\": true}], \"y\": null}")), true},
        ParseCase{"extra_string_key_skipped", with_main(record_text({}, {}, "\"note\": \"width\"")), true},
        ParseCase{"missing_fullscreen", with_main(record_text({}, "fullscreen")), false},
        ParseCase{"missing_width", with_main(record_text({}, "width")), false},
        ParseCase{"duplicate_key", with_main(record_text("\"x\": 320, \"x\": 320")), false},
        ParseCase{"duplicate_after_other_keys", with_main(record_text({}, {}, "\"visible\": true")), false},
        ParseCase{"duplicate_null_first", with_main(record_text("\"width\": null, \"width\": 1280")), false},
        ParseCase{"duplicate_skipped_value_first",
                  with_main(record_text("\"width\": {\"a\": 1}, \"width\": 1280")), false},
        ParseCase{"duplicate_unknown_key", with_main(record_text({}, {}, "\"zoom\": 1, \"zoom\": 2")), false},
        ParseCase{"duplicate_label", "{\"main\": " + record_text() + ", \"main\": " + record_text() + "}", false},
        ParseCase{"nested_repeat_in_skipped_value",
                  with_main(record_text({}, {}, "\"extra\": {\"a\": 1, \"a\": 2}")), false},
        ParseCase{"width_negative", with_main(record_text("\"width\": -1")), false},
        ParseCase{"width_above_u32", with_main(record_text("\"width\": 4294967296")), false},
        ParseCase{"x_above_i32", with_main(record_text("\"x\": 2147483648")), false},
        ParseCase{"x_below_i32", with_main(record_text("\"x\": -2147483649")), false},
        ParseCase{"y_huge", with_main(record_text("\"y\": 18446744073709551616")), false},
        ParseCase{"width_float", with_main(record_text("\"width\": 1280.0")), false},
        ParseCase{"width_exponent", with_main(record_text("\"width\": 1e3")), false},
        ParseCase{"width_string", with_main(record_text("\"width\": \"1280\"")), false},
        ParseCase{"width_boolean", with_main(record_text("\"width\": true")), false},
        ParseCase{"maximized_number", with_main(record_text("\"maximized\": 0")), false},
        ParseCase{"visible_null", with_main(record_text("\"visible\": null")), false},
        ParseCase{"width_null", with_main(record_text("\"width\": null")), false},
        ParseCase{"x_object", with_main(record_text("\"x\": {}")), false},
        ParseCase{"record_is_array", "{\"main\": [1, 2]}", false},
        ParseCase{"record_is_number", "{\"main\": 1}", false},
        ParseCase{"top_is_array", "[" + record_text() + "]", false},
        ParseCase{"second_record_bad", with_two(record_text("\"height\": -5")), false},
        ParseCase{"bad_json_truncated", with_main(record_text()).substr(0, 40), false},
        ParseCase{"bad_json_trailing", with_main(record_text()) + "x", false},
        ParseCase{"empty_text", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowStateFile, EmptyObjectIsAnEmptyTable) {
    // An object without records is valid and differs from an empty text, which is refused in the
    // cases above.
    const auto table = parse_table(" {\n} ");
    ASSERT_TRUE(table.has_value());
    EXPECT_TRUE(table->empty());
}

TEST(WindowStateFile, RangeLimitsAreAccepted) {
    const auto table = parse_table(read_file(ORLUNE_FIXTURES "/window_state.json"));
    ASSERT_TRUE(table.has_value()) << table.error().message;
    // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int
    // before the minus sign is applied. The record puts the largest width and both ends of the
    // signed range into one window.
    const SavedWindow limits{4294967295u, 320, -2147483647 - 1, 2147483647, 0, -1, true, false, false, true};
    EXPECT_EQ(table->at("splashscreen"), limits);
    EXPECT_EQ(table->at("main"), (SavedWindow{1280, 800, 320, 140, 300, 120, false, true, true, false}));
}

TEST(WindowStateFile, SerialisesByteForByte) {
    const SavedWindowTable table = {
        {"splashscreen", {4294967295u, 320, -2147483647 - 1, 2147483647, 0, -1, true, false, false, true}},
        {"main", {1280, 800, 320, 140, 300, 120, false, true, true, false}},
    };
    // Compares the bytes and not the parsed values, so a change in indentation, key order or line
    // ends fails here.
    EXPECT_EQ(serialize_table(table), read_file(ORLUNE_FIXTURES "/window_state.json"));
    // An empty table has no line break between its braces.
    EXPECT_EQ(serialize_table({}), "{}");
    EXPECT_EQ(parse_table(serialize_table(table)).value(), table);
}

TEST(WindowStateFile, LabelsAreEscaped) {
    const SavedWindowTable table = {{"a\"b\\c\n\u00e9", kRecord}};
    const std::string text = serialize_table(table);
    // Quote, backslash and newline are escaped, while the é stays as its own UTF-8 bytes.
    EXPECT_TRUE(text.starts_with("{\n  \"a\\\"b\\\\c\\n\u00e9\": {\n")) << text;
    EXPECT_EQ(parse_table(text).value(), table);
}

// Gives each test an empty folder of its own and removes it afterwards.
class WindowStateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time apart.
        m_folder = fs::temp_directory_path() /
                   ("orlune-window-state-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder under the same name, as process ids come
        // round again.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) names.push_back(entry.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path m_folder;
};

TEST_F(WindowStateFolder, BadFileLoadsEmptyAndStaysUntouched) {
    const fs::path file = m_folder / kStateFileName;
    // One file with a missing key, one cut off in the middle and one with a number of the wrong
    // form.
    for (const std::string& bad : {with_main(record_text({}, "fullscreen")), std::string("{\"main\": {"),
                                  with_main(record_text("\"width\": 1.5"))}) {
        write_file(file, bad);
        const auto before = fs::last_write_time(file);
        EXPECT_TRUE(load_table(file).empty()) << bad;
        EXPECT_EQ(read_file(file), bad);
        // The write time is compared as well, because writing the same bytes back would pass the
        // check on content.
        EXPECT_EQ(fs::last_write_time(file), before);
    }
    // A missing file and a path that is a folder also give an empty table, without an error for
    // the caller to handle.
    EXPECT_TRUE(load_table(m_folder / "missing.json").empty());
    EXPECT_TRUE(load_table(m_folder).empty()); // a folder, not a file
}

TEST_F(WindowStateFolder, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
    // Neither a nor b exists yet, so the save has to create both levels.
    const fs::path file = m_folder / "a" / "b" / kStateFileName;
    const SavedWindowTable table = {{"main", kRecord}};
    ASSERT_TRUE(save_table(file, table).has_value());
    EXPECT_EQ(read_file(file), serialize_table(table));
    // The second save meets an existing file and so goes through a replacement, down to a shorter
    // content.
    ASSERT_TRUE(save_table(file, {}).has_value());
    // Checked on the bytes because load_table also returns an empty table for a file it cannot
    // read.
    EXPECT_EQ(read_file(file), "{}");
    EXPECT_EQ(load_table(file), SavedWindowTable{});
    // Exactly one entry may be left: the state file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(WindowStateFolder, FailedReplacementKeepsTheOldContent) {
    // The target is a folder with content: the rename fails after the new bytes are written.
    const fs::path target = m_folder / kStateFileName;
    // A folder with something in it cannot be replaced by renaming a file onto it, which makes the
    // last step fail without touching any permissions.
    fs::create_directories(target);
    write_file(target / "inside", "old");
    const auto replaced = replace_file(target, "new content");
    ASSERT_FALSE(replaced.has_value());
    EXPECT_NE(replaced.error().message.find("cannot replace"), std::string::npos) << replaced.error().message;
    // The file inside shows that the target was not cleared away to make room for the new one.
    EXPECT_EQ(read_file(target / "inside"), "old");
    EXPECT_EQ(entries(), std::vector<std::string>{kStateFileName}); // the temporary file is gone
}

} // namespace
} // namespace orlune::window_state
