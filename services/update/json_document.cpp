// SPDX-License-Identifier: MIT
#include "services/update/json_document.h"

#include <fmt/format.h>

namespace orlune::update {

namespace {

using nlohmann::json;

// A release manifest is four levels deep. The cap keeps a tiny hostile body (thousands of
// brackets) from costing memory by the square of its depth, and the renderer's recursion short.
constexpr std::size_t kMaxDepth = 128;

// Builds the tree as the library's own DOM parser does, but tells repeated member names.
class DuplicateAwareBuilder final : public nlohmann::json_sax<json> {
  public:
    // Reads JSON text through parser callbacks, building the tree while recording repeated member
    // names. Each open object or array has a frame on a stack holding its node, its path from the
    // root and, for objects, the current member name. Opening pushes a frame, closing pops it, and
    // values go into the top frame's node. The builder writes straight into the caller's document,
    // so the document must outlive it. A callback that returns false stops the parse, and the
    // stored message then becomes the error of the read.
    explicit DuplicateAwareBuilder(JsonDocument& document) : m_document(document) {}

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(value); }
    bool binary(binary_t& value) override { return put(json::binary(value)); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        Frame& frame = m_stack.back();
        // A name enters the object only when its value is placed, so finding it here means an
        // earlier value exists. A name given three times is recorded twice.
        if (frame.node->contains(name))
            m_document.duplicates.push_back({frame.path, name});
        frame.key = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& error) override {
        m_error = error.what();
        return false;
    }

    const std::string& error() const noexcept { return m_error; }

  private:
    struct Frame {
        // Points into the document's tree. It stays valid while the frame is open, because a
        // parent array grows only after its open child has been closed and popped.
        json* node;
        std::vector<std::string> path;
        std::string key; // the member being read, for objects
    };

    // Places `value` where the parser is and returns where it landed.
    json* place(json value) {
        if (m_stack.empty()) {
            m_document.value = std::move(value);
            return &m_document.value;
        }
        Frame& frame = m_stack.back();
        if (frame.node->is_array()) {
            frame.node->push_back(std::move(value));
            return &frame.node->back();
        }
        // For a repeated name the slot already exists and is overwritten, which is how the last
        // value wins.
        json& slot = (*frame.node)[frame.key];
        slot = std::move(value);
        return &slot;
    }

    bool put(json value) {
        place(std::move(value));
        return true;
    }

    bool open(json container) {
        // Counts containers already open, so 128 nested levels are accepted and the opening of the
        // 129th fails. The message is set here because the parser does not call parse_error when a
        // callback stops it.
        if (m_stack.size() == kMaxDepth) {
            m_error = fmt::format("nesting deeper than {} levels", kMaxDepth);
            return false;
        }
        std::vector<std::string> path;
        if (!m_stack.empty()) {
            const Frame& parent = m_stack.back();
            path = parent.path;
            // Must be read before the new container is placed: the array's current size is the
            // index the container will get. With three elements already in, the fourth gets "3".
            path.push_back(parent.node->is_array() ? std::to_string(parent.node->size())
                                                   : parent.key);
        }
        json* node = place(std::move(container));
        m_stack.push_back({node, std::move(path), {}});
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    JsonDocument& m_document;
    std::vector<Frame> m_stack;
    std::string m_error;
};

void render(const json& value, std::string& out) {
    switch (value.type()) {
    case json::value_t::null:
        out += "Null";
        break;
    case json::value_t::boolean:
        out += fmt::format("Bool({})", value.get<bool>());
        break;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
        out += fmt::format("Number({})", value.dump());
        break;
    case json::value_t::string:
        // dump() adds the quotes and escapes, so a line break inside a string cannot break the
        // debug line.
        out += fmt::format("String({})", value.dump());
        break;
    case json::value_t::array: {
        out += "Array [";
        bool first = true;
        for (const json& element : value) {
            out += first ? "" : ", ";
            first = false;
            render(element, out);
        }
        out += "]";
        break;
    }
    case json::value_t::object: {
        out += "Object {";
        bool first = true;
        // Members come out sorted by name, the library's default object order, not in the order of
        // the text.
        for (const auto& [name, member] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            out += json(name).dump() + ": ";
            render(member, out);
        }
        out += "}";
        break;
    }
    default:
        out += "Binary";
        break;
    }
}

} // namespace

bool JsonDocument::has_duplicate(const std::vector<std::string>& object_path,
                                 std::string_view name) const {
    // The whole path must match, with array positions given as decimal text, so a repeat in a
    // nested object does not count for its parent.
    for (const DuplicateMember& duplicate : duplicates)
        if (duplicate.name == name && duplicate.object_path == object_path)
            return true;
    return false;
}

Result<JsonDocument> read_json(std::string_view text) {
    JsonDocument document;
    DuplicateAwareBuilder builder(document);
    bool parsed = false;
    try {
        // Syntax errors arrive as a false result with the builder's message; the catch turns a
        // thrown standard exception into the same kind of failure. Text left over after the first
        // value is a syntax error too.
        parsed = json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& error) {
        return fail("{}", error.what());
    }
    if (!parsed)
        return fail("{}", builder.error());
    return document;
}

std::string render_json_debug(const nlohmann::json& value) {
    std::string out;
    render(value, out);
    return out;
}

} // namespace orlune::update
