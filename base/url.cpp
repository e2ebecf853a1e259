// SPDX-License-Identifier: MIT
// The basic URL parser and the URL serializer of the WHATWG URL Standard. The parser walks the
// input byte by byte (after invalid UTF-8 has become U+FFFD): every non-ASCII code point is
// percent-encoded whole or handed to the host parser whole, so bytes serve as code points.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "base/url.h"
#include "base/url_internal.h"
#include "base/utf8.h"

namespace orlune::url {

using namespace detail;

namespace {

// A special scheme and its default port. An empty default_port means that the scheme is special
// but has no port to leave out, as for "file".
struct SchemeInfo {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr SchemeInfo kSpecialSchemes[] = {
    {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}, {"file", std::nullopt},
};

// Returns a pointer into kSpecialSchemes, so it stays valid for the whole process and doubles as
// the "is special" flag. The comparison is exact, so the caller must pass a lowercase scheme.
const SchemeInfo* find_special(std::string_view scheme) noexcept {
    for (const SchemeInfo& info : kSpecialSchemes)
        if (info.name == scheme)
            return &info;
    return nullptr;
}

// Bytes that end a run copied as it stands: in the path state (escaped bytes, '/', '\\'), and
// in the query state ('#' and escaped bytes, for special and other URLs).
enum RunStop : std::uint8_t { kPathStop = 1, kQueryStop = 2, kSpecialQueryStop = 4 };

// Built at compile time, with one byte per input byte and one bit per RunStop. One lookup then
// tells whether a byte needs attention in a given state, whatever the encode sets contain.
constexpr std::array<std::uint8_t, 256> kRunStops = [] {
    std::array<std::uint8_t, 256> table{};
    for (int byte = 0; byte < 0x100; ++byte) {
        const std::uint8_t sets = kEncodeTable[byte];
        // `||` binds tighter than `?:`, so each row reads as "escaped or a delimiter, then this
        // bit, else 0". '/' and '\\' stop a path run because they may end a segment, even though
        // they need no escaping.
        table[byte] = std::uint8_t(((sets & kPath) || byte == '/' || byte == '\\' ? kPathStop : 0) |
                                   ((sets & kQuery) || byte == '#' ? kQueryStop : 0) |
                                   ((sets & kSpecialQuery) || byte == '#' ? kSpecialQueryStop : 0));
    }
    return table;
}();

// Appends, from `s[p]` on, the run of bytes that `stop` does not end, as it stands (they need
// neither escaping nor a decision); when `s[p]` itself ends a run, appends it encoded by `set`.
// Leaves `p` on the last byte taken.
void append_run(std::string& out, std::string_view s, std::size_t& p, std::uint8_t stop,
                EncodeSet set) {
    // Requires p < s.size(). With "ab c" and p = 0 in the path state, the run "ab" is appended and
    // p becomes 1. The parser's loop then moves to the space, where the next call finds no run and
    // appends "%20", leaving p at 2.
    std::size_t end = p;
    while (end < s.size() && !(kRunStops[static_cast<unsigned char>(s[end])] & stop))
        ++end;
    if (end > p) {
        out.append(s.data() + p, end - p);
        p = end - 1;
    } else {
        append_encoded(out, static_cast<unsigned char>(s[p]), set);
    }
}

// With normalized_only, "C:" passes and "C|" does not. Parsed paths hold the ':' form in their
// first segment, so checks on stored paths use the strict form and checks on raw input the loose
// one.
bool is_windows_drive_letter(std::string_view text, bool normalized_only = false) noexcept {
    return text.size() == 2 && is_ascii_alpha(text[0]) &&
           (text[1] == ':' || (!normalized_only && text[1] == '|'));
}

// Whether `rest` starts with a Windows drive letter followed by the end, '/', '\', '?' or '#'.
bool starts_with_windows_drive_letter(std::string_view rest) noexcept {
    if (rest.size() < 2 || !is_windows_drive_letter(rest.substr(0, 2)))
        return false;
    if (rest.size() == 2)
        return true;
    // "C:/x" counts as a drive letter but "C:x" does not: there the two characters are just the
    // start of a longer segment name.
    const char c = rest[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) noexcept {
    // Accepts "." and its escaped form "%2e" in either case: OR with 0x20 turns 'E' into 'e' and
    // leaves 'e' as it is.
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) noexcept {
    // Each of the two dots may be plain or escaped, so the possible lengths are 2 (".."), 4
    // (".%2e" or "%2e.") and 6 ("%2e%2e"). Any other length can be refused without looking at the
    // text.
    const auto is_dot = [](std::string_view part) { return part == "." || is_single_dot(part); };
    if (s.size() == 2)
        return s == "..";
    if (s.size() == 4)
        return (s[0] == '.' && is_dot(s.substr(1))) || (is_dot(s.substr(0, 3)) && s[3] == '.');
    if (s.size() == 6)
        return is_single_dot(s.substr(0, 3)) && is_single_dot(s.substr(3));
    return false;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go; ill-formed
// UTF-8 becomes U+FFFD.
std::string_view clean_input(std::string_view input, std::string& storage) {
    // The casts matter: where char is signed, bytes from 0x80 up would be negative and would be
    // trimmed as if they were controls.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    // Eight bytes at a time: a byte equal to `b` shows as a zero byte of `word ^ (b * ones)`,
    // found exactly by the (x - ones) & ~x & highs test.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    const auto bytes_equal = [](std::uint64_t word, unsigned char b) {
        // A matching byte becomes 0 here. Subtracting 1 turns it into 0xFF, ~0 keeps the high bit,
        // and the mask leaves 0x80, so the result is non-zero.
        const std::uint64_t x = word ^ (kOnes * b);
        return (x - kOnes) & ~x & kHighs; // non-zero when some byte of `word` is `b`
    };
    // The scan only gathers facts by OR. In the usual case of ASCII text without tabs or newlines
    // nothing is copied and the returned view still points into the caller's input.
    std::uint64_t high_bits = 0, tab_or_newline_bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= input.size(); i += 8) {
        std::uint64_t word;
        // memcpy reads the word without needing alignment. Byte order does not matter, because the
        // tests ask only whether some byte matches, not which one.
        std::memcpy(&word, input.data() + i, 8);
        high_bits |= word;
        tab_or_newline_bits |=
            bytes_equal(word, '\t') | bytes_equal(word, '\n') | bytes_equal(word, '\r');
    }
    bool has_tab_or_newline = tab_or_newline_bits != 0;
    // Handles the last 0 to 7 bytes, which do not fill a word.
    for (; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        high_bits |= byte;
        has_tab_or_newline |= byte == '\t' || byte == '\n' || byte == '\r';
    }
    const bool has_non_ascii = (high_bits & kHighs) != 0;
    if (has_tab_or_newline) {
        storage.reserve(input.size());
        for (char c : input)
            if (c != '\t' && c != '\n' && c != '\r')
                storage.push_back(c);
        input = storage;
    }
    // Pure ASCII is valid UTF-8, so the validity check is skipped for it. Removing tabs and
    // newlines comes first, since that can join bytes that were apart.
    if (has_non_ascii && !utf8::is_valid(input)) {
        // `input` may view `storage` at this point, and the assignment ends that view's validity,
        // so `input` has to be pointed at the new text straight after.
        storage = utf8::replace_invalid(input);
        input = storage;
    }
    return input;
}

} // namespace

// The URL record while it is being parsed. `path` holds a list path as "/seg1/seg2" (one "/"
// before each segment) or an opaque path as it stands.
struct Record {
    std::string scheme;
    // Null for a scheme that is not special. It has to be set together with `scheme`, because the
    // parser branches on it for backslashes, empty hosts, default ports and the query's encode
    // set.
    const SchemeInfo* special = nullptr;
    std::string username;
    std::string password;
    std::string host;
    HostKind host_kind = HostKind::None;
    std::optional<std::uint16_t> port;
    std::string path;
    bool opaque_path = false;
    std::string query;    // meaningful when has_query
    std::string fragment; // meaningful when has_fragment
    bool has_query = false;
    bool has_fragment = false;

    bool is_file() const noexcept { return scheme == "file"; }

    // Empties the record but keeps the strings' storage for the next parse.
    void reset() noexcept {
        // clear() keeps each string's capacity, which is what makes reusing the record worthwhile.
        // A field added to Record must be reset here too, or it would leak from one URL into the
        // next.
        scheme.clear();
        special = nullptr;
        username.clear();
        password.clear();
        host.clear();
        host_kind = HostKind::None;
        port.reset();
        path.clear();
        opaque_path = false;
        query.clear();
        fragment.clear();
        has_query = has_fragment = false;
    }
    // The clear matters for relative URLs, where `query` may already hold the base's query.
    void start_query() {
        has_query = true;
        query.clear();
    }
    void start_fragment() {
        has_fragment = true;
        fragment.clear();
    }

    // Removes the last segment together with its slash: "/a/b" becomes "/a", and "/a" becomes
    // empty. A file path that is just a drive, "/C:", stays, so ".." cannot climb above the drive.
    void shorten_path() {
        if (is_file() && path.size() == 3 && path[0] == '/' &&
            is_windows_drive_letter(std::string_view(path).substr(1), true))
            return;
        const std::size_t slash = path.rfind('/');
        path.resize(slash == std::string::npos ? 0 : slash);
    }
};

// Upper limit, in bytes of string capacity, on what a thread keeps between parses.
constexpr std::size_t kKeptRecordBytes = 64 * 1024;

// One record per thread is reused, so that its strings keep their storage from one parse to the
// next. Not with mingw-w64: its emulated thread-local storage is freed at thread exit before the
// destructors of the objects in it run, so a kept record would free stale pointers then and
// damage the heap. There every parse has a record of its own.
#ifdef __MINGW32__
#define ORLUNE_URL_KEEPS_A_RECORD_PER_THREAD 0
#else
#define ORLUNE_URL_KEEPS_A_RECORD_PER_THREAD 1
#endif

// `busy` is true while a RecordLease holds the record. It needs no lock because each thread has
// its own.
struct KeptRecord {
    Record record;
    bool busy = false;
};

#if ORLUNE_URL_KEEPS_A_RECORD_PER_THREAD
// The record is created on a thread's first call. The reference must not be handed to another
// thread, nor used after this one ends.
KeptRecord& kept_record() {
    thread_local KeptRecord kept;
    return kept;
}
#endif

/// The record one parse fills: the thread's kept one when it is free (a nested parse, none
/// today, gets one of its own), otherwise a record of the parse's own.
class RecordLease {
public:
    RecordLease() {
#if ORLUNE_URL_KEEPS_A_RECORD_PER_THREAD
        KeptRecord& kept = kept_record();
        if (!kept.busy) {
            // Marked before the parse begins, so that a second lease on this thread finds it taken
            // and falls back to m_own.
            kept.busy = true;
            m_kept = &kept;
            m_record = &kept.record;
            return;
        }
#endif
        // emplace builds the record only when it is needed, so a lease on the kept record costs no
        // second Record.
        m_record = &m_own.emplace();
    }
    ~RecordLease() {
        // A null m_kept means that the record lives in m_own and goes away with the lease.
        if (!m_kept)
            return;
        m_kept->busy = false;
        // Storage kept after a very long URL is given back.
        const Record& kept = m_kept->record;
        // Capacities are added up rather than sizes, since clear() leaves capacity behind. Above
        // 65536 bytes the whole record is replaced by a fresh one.
        if (kept.path.capacity() + kept.query.capacity() + kept.fragment.capacity() +
                kept.host.capacity() + kept.username.capacity() + kept.password.capacity() >
            kKeptRecordBytes)
            m_kept->record = Record{};
    }
    // A copy would keep m_record pointing into the first lease, and both destructors would release
    // the same kept record.
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;

    Record& record() noexcept { return *m_record; }

private:
    // Set only when the thread's kept record is in use. m_record points either into that one or
    // into m_own, and is never null once the constructor has run.
    KeptRecord* m_kept = nullptr;
    std::optional<Record> m_own;
    Record* m_record = nullptr;
};

// Parsing runs in two phases: parse() fills a Record, and serialize() then writes it out once as
// the final text with offsets. No Url exists until the input has been accepted. The class reads
// and writes Url's private fields directly.
class Parser {
public:
    static Result<Url> parse(std::string_view input, const Url* base);

private:
    // Takes user name, password, host and port from the base as they stand. They come from an
    // already parsed URL, so they are not escaped or checked a second time.
    static void copy_authority(Record& record, const Url& base) {
        record.username = base.username();
        record.password = base.password();
        record.host = base.hostname();
        record.host_kind = base.m_host_kind;
        record.port = base.m_port;
    }
    // The query's presence is copied apart from its text, so a base that ends in a bare "?" keeps
    // it.
    static void copy_path_and_query(Record& record, const Url& base) {
        record.path = base.pathname();
        record.opaque_path = base.m_opaque_path;
        const auto query = base.query();
        record.has_query = query.has_value();
        record.query.assign(query.value_or(std::string_view()));
    }
    static Url serialize(Record& record);
};

Result<Url> Parser::parse(std::string_view raw_input, const Url* base) {
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
        Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };
    // Outside the range 0 to 255 of real bytes, so a NUL byte in the input is not taken for the
    // end.
    constexpr int kEof = -1;

    // Must outlive `s`, which may view it. Positions below refer to the cleaned text, not to
    // raw_input.
    std::string storage;
    const std::string_view s = clean_input(raw_input, storage);
    const std::size_t n = s.size();

    RecordLease lease;
    Record& url = lease.record();
    // The kept record still holds the previous parse's data, perhaps half filled if that parse
    // failed.
    url.reset();
    State state = State::SchemeStart;
    std::size_t buffer_start = 0; // authority and host states keep their buffer as a range
    // The path state appends each segment straight to url.path; this is where the open
    // segment starts (npos: none open).
    std::size_t segment_start = std::string::npos;
    // These flags belong to the authority and host states. password_token_seen marks that the
    // first ':' of the credentials has been passed.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::uint32_t port_value = 0;
    bool port_digits = false;

    const auto remaining_starts_with = [&](std::size_t p, char c) {
        return p + 1 < n && s[p + 1] == c;
    };

    // Each pass handles the byte at p, or kEof once p reaches n. A state that wants its successor
    // to see the same byte does --p, which the loop's ++p undoes. At p = 0 that wraps to the
    // largest size_t and back to 0, which unsigned arithmetic defines.
    for (std::size_t p = 0;; ++p) {
        const int c = p < n ? static_cast<unsigned char>(s[p]) : kEof;
        switch (state) {
        case State::SchemeStart:
            if (c != kEof && is_ascii_alpha(char(c))) {
                state = State::Scheme;
                --p;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;

        case State::Scheme:
            if (c != kEof && (is_ascii_alpha(char(c)) || is_ascii_digit(char(c)) || c == '+' ||
                              c == '-' || c == '.')) {
                // part of the scheme, which always starts at the first code point
            } else if (c == ':') {
                // p is the scheme's length, because the scheme began at position 0. It is
                // lowercased before find_special and the comparison with the base, both of which
                // are exact.
                url.scheme.resize(p);
                std::transform(s.begin(), s.begin() + std::ptrdiff_t(p), url.scheme.begin(),
                               ascii_lower);
                url.special = find_special(url.scheme);
                if (url.is_file()) {
                    state = State::File;
                } else if (url.special && base && base->scheme() == url.scheme) {
                    state = State::SpecialRelativeOrAuthority;
                } else if (url.special) {
                    state = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with(p, '/')) {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url.opaque_path = true;
                    state = State::OpaquePath;
                }
            } else {
                state = State::NoScheme;
                // The text was no scheme after all, as in "a/b". The loop's ++p brings p back to
                // 0, and nothing has been written to the record yet.
                p = std::size_t(-1); // start over from the first code point
            }
            break;

        case State::NoScheme:
            if (!base || (base->m_opaque_path && c != '#'))
                return fail("missing scheme");
            // An opaque path has no segments to resolve against, so such a base accepts only a
            // fragment: "#x" against "data:a" gives "data:a#x".
            if (base->m_opaque_path && c == '#') {
                url.scheme = base->scheme();
                url.special = find_special(url.scheme);
                url.path = base->pathname();
                url.opaque_path = true;
                const auto query = base->query();
                url.has_query = query.has_value();
                url.query.assign(query.value_or(std::string_view()));
                url.start_fragment();
                state = State::Fragment;
            } else if (base->scheme() != "file") {
                state = State::Relative;
                --p;
            } else {
                state = State::File;
                --p;
            }
            break;

        case State::SpecialRelativeOrAuthority:
            if (c == '/' && remaining_starts_with(p, '/')) {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;

        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
                buffer_start = p + 1;
            } else {
                state = State::Path;
                --p;
            }
            break;

        // `base` is not null here: both states that lead to this one have checked it.
        case State::Relative:
            url.scheme = base->scheme();
            url.special = find_special(url.scheme);
            if (c == '/' || (url.special && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                copy_authority(url, *base);
                copy_path_and_query(url, *base);
                if (c == '?') {
                    url.start_query();
                    state = State::Query;
                } else if (c == '#') {
                    url.start_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    // A new path drops the base's query, while an empty reference or one starting
                    // with '#' keeps it. Shortening removes the base's last segment, so "b"
                    // against "/a/c" gives "/a/b".
                    url.has_query = false;
                    url.shorten_path();
                    state = State::Path;
                    --p;
                }
            }
            break;

        case State::RelativeSlash:
            if (url.special && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
                buffer_start = p + 1;
            } else {
                copy_authority(url, *base);
                state = State::Path;
                --p;
            }
            break;

        case State::SpecialAuthoritySlashes:
            state = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with(p, '/'))
                ++p;
            else
                --p;
            break;

        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                buffer_start = p;
                --p;
            }
            break;

        case State::Authority:
            if (c == '@') {
                if (at_sign_seen)
                    (password_token_seen ? url.password : url.username) += "%40";
                at_sign_seen = true;
                // Only the first ':' splits user name from password. Later ones belong to the
                // password and go through the encoder.
                for (std::size_t i = buffer_start; i < p; ++i) {
                    if (s[i] == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username,
                                   static_cast<unsigned char>(s[i]), kUserinfo);
                }
                buffer_start = p + 1;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.special && c == '\\')) {
                if (at_sign_seen && buffer_start == p)
                    return fail("missing host");
                // The end is known only now, so the walk goes back to the first byte after the
                // last '@', or to the start of the authority, and reads it again as host and port.
                p = buffer_start - 1;
                state = State::Host;
                inside_brackets = false;
            } else {
                // Jumps over bytes that cannot change anything here. It stops at '\\' for every
                // URL, and when the scheme is not special the branch above lets it pass as an
                // ordinary byte.
                while (p + 1 < n && s[p + 1] != '@' && s[p + 1] != '/' && s[p + 1] != '?' &&
                       s[p + 1] != '#' && s[p + 1] != '\\')
                    ++p;
            }
            break;

        case State::Host:
            if (c == ':' && !inside_brackets) {
                if (buffer_start == p)
                    return fail("missing host");
                ORLUNE_TRY(url.host_kind, parse_host(s.substr(buffer_start, p - buffer_start),
                                                     url.special, url.host));
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.special && c == '\\')) {
                if (url.special && buffer_start == p)
                    return fail("missing host");
                ORLUNE_TRY(url.host_kind, parse_host(s.substr(buffer_start, p - buffer_start),
                                                     url.special, url.host));
                state = State::PathStart;
                --p;
            } else {
                // Inside brackets a ':' is part of an IPv6 address, so "[::1]:80" splits at the
                // last colon. The scan below stops at brackets so that this flag stays current.
                if (c == '[')
                    inside_brackets = true;
                else if (c == ']')
                    inside_brackets = false;
                while (p + 1 < n && s[p + 1] != ':' && s[p + 1] != '/' && s[p + 1] != '?' &&
                       s[p + 1] != '#' && s[p + 1] != '\\' && s[p + 1] != '[' && s[p + 1] != ']')
                    ++p;
            }
            break;

        case State::Port:
            if (c != kEof && is_ascii_digit(char(c))) {
                // Capped at 1,000,000, so a long row of digits cannot overflow: the next step is
                // at most 10,000,009, which fits 32 bits. A capped value stays above 65535 and is
                // refused below. Leading zeros are harmless, "0080" being 80.
                port_value = std::min<std::uint32_t>(port_value * 10 + std::uint32_t(c - '0'),
                                                     1'000'000);
                port_digits = true;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                       (url.special && c == '\\')) {
                if (port_digits) {
                    if (port_value > 65535)
                        return fail("invalid port");
                    if (!url.special || url.special->default_port != port_value)
                        url.port = std::uint16_t(port_value);
                }
                state = State::PathStart;
                --p;
            } else {
                return fail("invalid port");
            }
            break;

        case State::File:
            url.scheme = "file";
            url.special = find_special(url.scheme);
            url.host.clear();
            url.host_kind = HostKind::Empty;
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (base && base->scheme() == "file") {
                url.host = base->hostname();
                url.host_kind = base->m_host_kind;
                copy_path_and_query(url, *base);
                if (c == '?') {
                    url.start_query();
                    state = State::Query;
                } else if (c == '#') {
                    url.start_fragment();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url.has_query = false;
                    if (!starts_with_windows_drive_letter(s.substr(p)))
                        url.shorten_path();
                    else
                        url.path.clear();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;

        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
                buffer_start = p + 1;
            } else {
                if (base && base->scheme() == "file") {
                    url.host = base->hostname();
                    url.host_kind = base->m_host_kind;
                    const std::string_view base_path = base->pathname();
                    if (!starts_with_windows_drive_letter(s.substr(std::min(p, n))) &&
                        base_path.size() >= 3 && base_path[0] == '/' &&
                        is_windows_drive_letter(base_path.substr(1, 2), true) &&
                        (base_path.size() == 3 || base_path[3] == '/'))
                        url.path.append(base_path.substr(0, 3));
                }
                state = State::Path;
                --p;
            }
            break;

        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                const std::string_view host_text = s.substr(buffer_start, p - buffer_start);
                // The byte that ended the host is read again by the next state, whichever branch
                // is taken.
                --p;
                if (is_windows_drive_letter(host_text)) {
                    // The drive letter quirk: "file://c:/" is a path, and the path state
                    // starts with the letter as its open segment.
                    url.path.push_back('/');
                    segment_start = url.path.size();
                    url.path.append(host_text);
                    state = State::Path;
                } else if (host_text.empty()) {
                    url.host.clear();
                    url.host_kind = HostKind::Empty;
                    state = State::PathStart;
                } else {
                    ORLUNE_TRY(url.host_kind, parse_host(host_text, true, url.host));
                    if (url.host == "localhost") {
                        url.host.clear();
                        url.host_kind = HostKind::Empty;
                    }
                    state = State::PathStart;
                }
            }
            break;

        case State::PathStart:
            if (url.special) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url.start_query();
                state = State::Query;
            } else if (c == '#') {
                url.start_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;

        case State::Path: {
            // Opening a segment writes its slash first, so the path keeps its "/seg1/seg2" form.
            // This also happens at the end of input, which is how "/a/" keeps its final slash.
            if (segment_start == std::string::npos) {
                url.path.push_back('/');
                segment_start = url.path.size();
            }
            const bool slash = c == '/' || (url.special && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                const std::string_view segment = std::string_view(url.path).substr(segment_start);
                // Dots are recognised once the segment is complete and already in url.path. For
                // "/a/b/.." the resize leaves "/a/b" and shorten_path leaves "/a". At the end of
                // the path '/' is added, giving "/a/". Before a further segment it is not, because
                // opening that segment adds it.
                if (is_double_dot(segment)) {
                    url.path.resize(segment_start - 1);
                    url.shorten_path();
                    if (!slash)
                        url.path.push_back('/');
                } else if (is_single_dot(segment)) {
                    url.path.resize(segment_start - 1);
                    if (!slash)
                        url.path.push_back('/');
                } else if (url.is_file() && segment_start == 1 &&
                           is_windows_drive_letter(segment)) {
                    // segment_start is 1 only for the first segment. There "C|" is stored as "C:",
                    // the form that shorten_path and the FileSlash state look for.
                    url.path[segment_start + 1] = ':';
                }
                segment_start = std::string::npos;
                if (c == '?') {
                    url.start_query();
                    state = State::Query;
                } else if (c == '#') {
                    url.start_fragment();
                    state = State::Fragment;
                }
            } else {
                // A '\\' reaches this call only when the scheme is not special, where it is
                // ordinary path text.
                append_run(url.path, s, p, kPathStop, kPath);
            }
            break;
        }

        case State::OpaquePath:
            if (c == '?') {
                url.start_query();
                state = State::Query;
            } else if (c == '#') {
                url.start_fragment();
                state = State::Fragment;
            } else if (c == ' ') {
                // A space before a query or fragment is escaped, so that the serialisation
                // does not end the path with a space.
                if (p + 1 < n && (s[p + 1] == '?' || s[p + 1] == '#'))
                    url.path += "%20";
                else
                    url.path.push_back(' ');
            } else if (c != kEof) {
                append_encoded(url.path, static_cast<unsigned char>(c), kC0Control);
            }
            break;

        case State::Query:
            if (c == '#') {
                url.start_fragment();
                state = State::Fragment;
            } else if (c != kEof) {
                // The encode set depends on the scheme, so the stop bit and the set must be chosen
                // together. A mismatch could copy a byte as it stands that the set would escape.
                append_run(url.query, s, p, url.special ? kSpecialQueryStop : kQueryStop,
                           url.special ? kSpecialQuery : kQuery);
            }
            break;

        case State::Fragment:
            if (c != kEof) {
                // No byte ends a fragment, so the rest is encoded in one call. The next pass then
                // sees kEof and leaves the loop.
                append_encoded(url.fragment, s.substr(p), kFragment);
                p = n - 1; // the fragment runs to the end
            }
            break;
        }
        // Being at the end is not enough to stop: a state that stepped back with --p still wants
        // its successor to see kEof. The test for the wrapped value covers empty input and a
        // restart from the Scheme state.
        if (c == kEof && p != std::size_t(-1) && p >= n)
            break;
    }
    // Offsets are 32-bit: a record built on a long base could in theory outgrow them.
    const std::size_t size = url.scheme.size() + url.username.size() + url.password.size() +
                             url.host.size() + url.path.size() + url.query.size() +
                             url.fragment.size() + 32;
    // Has to come before serialize, which casts positions in the text to 32 bits without checking.
    if (size > kMaxInputBytes * 8)
        return fail("input too long");
    return serialize(url);
}

Url Parser::serialize(Record& record) {
    Url url;
    std::string& href = url.m_href;
    // The 16 covers the added characters: with a host ":", "//", ":", "@", ":", five port digits,
    // "?" and "#" make 13. The text is thus built without growing the string.
    href.reserve(record.scheme.size() + record.username.size() + record.password.size() +
                 record.host.size() + record.path.size() +
                 record.query.size() + record.fragment.size() + 16);
    // The order of the appends is the URL's layout, and each offset is taken at the moment its
    // part starts or ends. The accessors below rely on exactly these positions.
    href += record.scheme;
    url.m_scheme_end = std::uint32_t(href.size());
    href.push_back(':');
    url.m_host_kind = record.host_kind;
    url.m_opaque_path = record.opaque_path;
    url.m_port = record.port;
    if (record.host_kind != HostKind::None) {
        href += "//";
        href += record.username;
        // Recorded even when there is no user name, in which case it equals the start of the user
        // name.
        url.m_username_end = std::uint32_t(href.size());
        if (!record.password.empty()) {
            href.push_back(':');
            href += record.password;
        }
        if (!record.username.empty() || !record.password.empty())
            href.push_back('@');
        url.m_host_start = std::uint32_t(href.size());
        href += record.host;
        url.m_host_end = std::uint32_t(href.size());
        if (record.port) {
            href.push_back(':');
            href += std::to_string(*record.port);
        }
    } else {
        // With all three equal, hostname() yields an empty view without a test for the missing
        // host.
        url.m_username_end = url.m_host_start = url.m_host_end = std::uint32_t(href.size());
        if (!record.opaque_path && record.path.size() > 1 && record.path[1] == '/')
            href += "/."; // keeps "//x" in the path from reading as an authority
    }
    // Taken after any "/.", so pathname() of "foo:/.//x" is "//x" while the full text keeps the
    // guard.
    url.m_path_start = std::uint32_t(href.size());
    href += record.path;
    // The flag decides, not the text: an empty query still writes its "?".
    if (record.has_query) {
        url.m_query_start = std::uint32_t(href.size());
        href.push_back('?');
        href += record.query;
    }
    if (record.has_fragment) {
        url.m_fragment_start = std::uint32_t(href.size());
        href.push_back('#');
        href += record.fragment;
    }
    return url;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
    // Checked before any work, so an oversized input is neither scanned nor copied.
    if (input.size() > kMaxInputBytes)
        return fail("input too long");
    return Parser::parse(input, base);
}

// The accessors return views into m_href, which hold only as long as this Url is alive and
// unchanged.
std::string_view Url::scheme() const noexcept {
    return std::string_view(m_href).substr(0, m_scheme_end);
}

std::string_view Url::protocol() const noexcept {
    return std::string_view(m_href).substr(0, m_scheme_end + 1);
}

std::string_view Url::username() const noexcept {
    if (m_host_kind == HostKind::None)
        return {};
    // Skips the "://" that serialize writes whenever there is a host kind.
    const std::uint32_t start = m_scheme_end + 3;
    return std::string_view(m_href).substr(start, m_username_end - start);
}

std::string_view Url::password() const noexcept {
    if (m_host_kind == HostKind::None || m_host_start <= m_username_end + 1)
        return {};
    return std::string_view(m_href).substr(m_username_end + 1,
                                           m_host_start - 1 - (m_username_end + 1));
}

std::string_view Url::host() const noexcept {
    if (m_host_kind == HostKind::None)
        return {};
    // The path starts right after the port, so this range includes ":port" when one is stored.
    return std::string_view(m_href).substr(m_host_start, m_path_start - m_host_start);
}

std::string_view Url::hostname() const noexcept {
    return std::string_view(m_href).substr(m_host_start, m_host_end - m_host_start);
}

std::string_view Url::port() const noexcept {
    if (!m_port)
        return {};
    return std::string_view(m_href).substr(m_host_end + 1, m_path_start - m_host_end - 1);
}

std::optional<std::uint16_t> Url::port_number() const noexcept { return m_port; }

std::string_view Url::pathname() const noexcept {
    // The path ends at the first part that follows it: query, else fragment, else the end of the
    // text.
    const std::uint32_t end =
        m_query_start ? *m_query_start : m_fragment_start ? *m_fragment_start : m_href.size();
    return std::string_view(m_href).substr(m_path_start, end - m_path_start);
}

std::string_view Url::search() const noexcept {
    if (!m_query_start)
        return {};
    const std::uint32_t end = m_fragment_start ? *m_fragment_start : m_href.size();
    // A lone "?" gives an empty result, so search() cannot tell it from no query at all. query()
    // can.
    if (end - *m_query_start <= 1)
        return {};
    return std::string_view(m_href).substr(*m_query_start, end - *m_query_start);
}

std::string_view Url::hash() const noexcept {
    if (!m_fragment_start || m_href.size() - *m_fragment_start <= 1)
        return {};
    return std::string_view(m_href).substr(*m_fragment_start);
}

std::optional<std::string_view> Url::query() const noexcept {
    if (!m_query_start)
        return std::nullopt;
    const std::uint32_t end = m_fragment_start ? *m_fragment_start : m_href.size();
    return std::string_view(m_href).substr(*m_query_start + 1, end - *m_query_start - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
    if (!m_fragment_start)
        return std::nullopt;
    return std::string_view(m_href).substr(*m_fragment_start + 1);
}

bool Url::is_special() const noexcept { return find_special(scheme()) != nullptr; }

std::optional<std::uint16_t> Url::default_port() const noexcept {
    // Looks the scheme up again rather than storing it. This is the scheme's default, regardless
    // of the port in the URL.
    const SchemeInfo* info = find_special(scheme());
    return info ? info->default_port : std::nullopt;
}

std::string Url::origin() const {
    const std::string_view name = scheme();
    if (name == "blob") {
        // The path of a blob URL is itself a URL, whose origin is used. Since only http and https
        // are accepted inside, the nested call cannot reach this branch again. A path that does
        // not parse gives "null".
        auto inner = Url::parse(pathname());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https"))
            return inner->origin();
        return "null";
    }
    if (name == "file" || !is_special())
        return "null";
    std::string out(protocol());
    out += "//";
    out += host();
    return out;
}

} // namespace orlune::url
