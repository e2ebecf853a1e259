// SPDX-License-Identifier: MIT
#include "services/window_state/state_file.h"

#include <array>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <vector>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/paths.h"
#include "services/window_state/replace_file.h"

namespace orlune::window_state {

namespace {

// Turns JSON text into a table of window records and back. read_table() drives TableReader, whose
// callbacks share the nesting depth, the current label, record and field, and a mask of the fields
// seen. key() decides what the next value is, the value callbacks check and store it, and close()
// enters a record once it is complete. The first callback to return false ends the parse. Loading
// turns such a failure into an empty table, while saving builds the whole text before the file is
// replaced.
enum class Field { Width, Height, X, Y, PrevX, PrevY, Maximized, Visible, Decorated, Fullscreen };

// The order must match Field: field_named() casts the index to a Field, and close() uses it as a
// bit number. "x" is index 2, so Field::X and bit value 4.
constexpr std::array<std::string_view, 10> kFieldNames = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
// Ten names give 1024 - 1 = 1023, the low ten bits set.
constexpr std::uint32_t kAllFieldsSeen = (1u << kFieldNames.size()) - 1;

std::optional<Field> field_named(std::string_view name) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i)
        if (kFieldNames[i] == name) return static_cast<Field>(i);
    return std::nullopt;
}

bool is_unsigned_field(Field field) { return field == Field::Width || field == Field::Height; }
// Holds because the booleans are the last enumerators; a number field added after Maximized would
// be taken for a boolean.
bool is_boolean_field(Field field) { return field >= Field::Maximized; }

/// Reads the table as the parser goes, without building a document: a record is checked key by
/// key, and values under keys it does not know are passed over at any depth.
class TableReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    SavedWindowTable table;
    std::string failure;

    bool null() override {
        if (known_field_value()) return refuse("null is not a valid value");
        return scalar();
    }
    bool boolean(bool value) override {
        if (!known_field_value()) return scalar();
        if (!is_boolean_field(*m_field)) return refuse("a number is expected");
        // Past the check above only the four booleans remain, so default stands for Fullscreen. A
        // new boolean field needs its own case or it would overwrite fullscreen.
        switch (*m_field) {
        case Field::Maximized: m_record.maximized = value; break;
        case Field::Visible: m_record.visible = value; break;
        case Field::Decorated: m_record.decorated = value; break;
        default: m_record.fullscreen = value; break;
        }
        return accepted();
    }
    bool number_integer(number_integer_t value) override { return integer(value < 0, static_cast<std::uint64_t>(value), value); }
    bool number_unsigned(number_unsigned_t value) override {
        // Clamped because a plain cast would wrap: 18446744073709551615 would become -1 and pass
        // as an x. The clamped value fails the 32-bit check in integer().
        const auto as_signed = value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : static_cast<std::int64_t>(value);
        return integer(false, value, as_signed);
    }
    // The parser also reports 800.0, 1e3 and integers too large for 64 bits here, so none of them
    // can fill a field.
    bool number_float(number_float_t, const string_t&) override {
        if (known_field_value()) return refuse("an integer or boolean is expected");
        return scalar();
    }
    bool string(string_t&) override {
        if (known_field_value()) return refuse("a string is not a valid value");
        return scalar();
    }
    bool binary(binary_t&) override { return refuse("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        // Runs first because it may refuse the object; a key set is pushed only for an accepted
        // one, and end_object() pops it.
        if (!open()) return false;
        m_object_keys.emplace_back();
        return true;
    }
    bool start_array(std::size_t) override {
        // The root and a label's value must both be objects. Deeper down, open() still refuses an
        // array given to a known field.
        if (m_depth < 2) return refuse("an object is expected");
        return open();
    }
    bool end_object() override {
        m_object_keys.pop_back();
        return close();
    }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        // A key given twice in one object is refused at any depth: the parser alone would keep
        // the last value, so `"width": null, "width": 1280` would read as a whole record.
        if (!m_object_keys.empty() && !m_object_keys.back().insert(name).second)
            return refuse(m_depth == 1 ? fmt::format("\"{}\" appears twice", name)
                                       : fmt::format("\"{}\" appears twice in \"{}\"", name, m_label));
        // Keys below depth 2 lie inside a skipped value and change neither m_label nor m_field, so
        // a "width" nested there is not taken for the record's own.
        if (m_depth == 1) {
            m_label = name;
        } else if (m_depth == 2) {
            m_field = field_named(name);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        if (failure.empty()) failure = error.what();
        return false;
    }

private:
    static std::uint32_t bit(Field field) { return 1u << static_cast<unsigned>(field); }

    bool refuse(std::string reason) {
        // The first reason is kept, and the false returned here is what stops the parser.
        if (failure.empty()) failure = std::move(reason);
        return false;
    }

    /// True when the value now arriving belongs to one of the ten keys of a record.
    bool known_field_value() const { return m_depth == 2 && m_field.has_value(); }

    /// A value that is not a record field: fine inside a skipped value, wrong anywhere else.
    bool scalar() {
        if (m_depth < 2) return refuse("an object is expected");
        if (m_depth == 2) m_field.reset();
        return true;
    }

    bool accepted() {
        // Set only after the value passed its checks, so close() can read a set bit as a stored
        // value.
        m_seen |= bit(*m_field);
        m_field.reset();
        return true;
    }

    bool integer(bool negative, std::uint64_t magnitude, std::int64_t value) {
        if (!known_field_value()) return scalar();
        if (is_boolean_field(*m_field)) return refuse("a boolean is expected");
        if (is_unsigned_field(*m_field)) {
            // 4294967295 is accepted and 4294967296 is not; zero passes.
            if (negative || magnitude > std::numeric_limits<std::uint32_t>::max())
                return refuse("out of range for an unsigned 32-bit number");
            const auto number = static_cast<std::uint32_t>(magnitude);
            (*m_field == Field::Width ? m_record.width : m_record.height) = number;
            return accepted();
        }
        if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
            return refuse("out of range for a signed 32-bit number");
        const auto number = static_cast<std::int32_t>(value);
        switch (*m_field) {
        case Field::X: m_record.x = number; break;
        case Field::Y: m_record.y = number; break;
        case Field::PrevX: m_record.prev_x = number; break;
        default: m_record.prev_y = number; break;
        }
        return accepted();
    }

    bool open() {
        if (known_field_value()) return refuse("an integer or boolean is expected");
        if (m_depth == 1) { // a record begins
            // Nothing of the previous record may carry over. Without clearing m_seen as well, a
            // field missing here would pass because an earlier record had it.
            m_record = SavedWindow{};
            m_seen = 0;
        }
        ++m_depth;
        return true;
    }

    bool close() {
        // Lowered first, so the tests below see the enclosing depth: 1 after a record, 0 after the
        // whole table.
        --m_depth;
        if (m_depth == 1) { // a record ends
            // With only "fullscreen" missing, m_seen is 511 and the loop stops at index 9. If
            // several are missing, the first in kFieldNames order is named.
            if (m_seen != kAllFieldsSeen) {
                for (std::size_t i = 0; i < kFieldNames.size(); ++i)
                    if (!(m_seen & (1u << i)))
                        return refuse(fmt::format("\"{}\" lacks \"{}\"", m_label, kFieldNames[i]));
            }
            // key() has already refused repeated labels, so this never replaces a record.
            table.insert_or_assign(m_label, m_record);
        } else if (m_depth == 2) {
            m_field.reset(); // the end of a skipped object or array
        }
        return true;
    }

    int m_depth = 0; // open objects and arrays
    std::string m_label;
    SavedWindow m_record;
    std::uint32_t m_seen = 0;
    std::vector<std::set<std::string>> m_object_keys; // per open object: its keys so far
    std::optional<Field> m_field; // at depth 2: the known key whose value comes next
};

// An lvalue stream is taken by reference and read in place. A failed parse drops the records
// gathered so far.
template <class Input>
Result<SavedWindowTable> read_table(Input&& input) {
    TableReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(std::forward<Input>(input), &reader);
    } catch (const std::exception& error) { // stream failures
        return fail("{}", error.what());
    }
    // Passed as an argument because the reason may quote a label, whose braces must not be read as
    // format fields.
    if (!parsed) return fail("{}", reader.failure.empty() ? "invalid window-state file" : reader.failure);
    return std::move(reader.table);
}

std::string json_string(std::string_view text) {
    // Adds the quotes and escapes. Valid UTF-8 stays as it is, and invalid bytes become U+FFFD
    // where the default handler would throw.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Result<SavedWindowTable> parse_table(std::string_view text) { return read_table(text); }

std::string serialize_table(const SavedWindowTable& table) {
    if (table.empty()) return "{}";
    std::string out = "{";
    // Written before each record, with a comma from the second on, so none trails the last, which
    // JSON forbids.
    const char* separator = "\n";
    for (const auto& [label, saved] : table) {
        out += separator;
        separator = ",\n";
        // Doubled braces are literal ones to fmt. The names must stay those of kFieldNames, all
        // ten, or parse_table() would refuse the text.
        fmt::format_to(std::back_inserter(out),
                       "  {}: {{\n"
                       "    \"width\": {},\n"
                       "    \"height\": {},\n"
                       "    \"x\": {},\n"
                       "    \"y\": {},\n"
                       "    \"prev_x\": {},\n"
                       "    \"prev_y\": {},\n"
                       "    \"maximized\": {},\n"
                       "    \"visible\": {},\n"
                       "    \"decorated\": {},\n"
                       "    \"fullscreen\": {}\n"
                       "  }}",
                       json_string(label), saved.width, saved.height, saved.x, saved.y, saved.prev_x,
                       saved.prev_y, saved.maximized, saved.visible, saved.decorated, saved.fullscreen);
    }
    out += "\n}";
    return out;
}

SavedWindowTable load_table(const std::filesystem::path& file) {
    // Binary mode gives the parser the stored bytes, without line-end conversion on Windows.
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return {};
    auto table = read_table(stream);
    return table ? std::move(table).value() : SavedWindowTable{};
}

Result<void> save_table(const std::filesystem::path& file, const SavedWindowTable& table) {
    std::error_code error;
    // A folder that already exists is no error, and this overload reports failures through `error`
    // instead of throwing.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fail("cannot create {}: {}", file.parent_path().string(), error.message());
    return replace_file(file, serialize_table(table));
}

Result<std::filesystem::path> state_file_path(std::string_view identifier) {
    // A failure to find the folder goes straight back to the caller.
    ORLUNE_TRY(auto folder, paths::app_folder(paths::UserFolder::Config, identifier));
    return folder / kStateFileName;
}

} // namespace orlune::window_state
