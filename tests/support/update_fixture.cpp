// SPDX-License-Identifier: MIT
#include "tests/support/update_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace orlune::testing {

namespace {

// Set-up failures end the whole test program here rather than being returned, so callers of the
// helpers below need no error handling. The update server builds on those helpers: it keeps its
// keys, routes and request log as files in one temporary folder, and talks to its Python process
// through them.
[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "test set-up failed: %s\n", why.c_str());
    std::abort();
}

// Makes one shell word of the path. A single quote inside closes the quoting, adds an escaped
// quote and opens it again, so a'b becomes 'a'\''b'.
std::string quote(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orlune-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable string and m_path
    // can be set only afterwards.
    if (!::mkdtemp(pattern.data()))
        die("mkdtemp");
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

void run_or_die(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        die(command);
}

// A file that cannot be opened gives an empty string, not an abort; requests() turns that into an
// empty list.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!file)
        die("cannot write " + path.string());
}

// Lists every entry the walk visits, folders as well. An error ends the walk, so a missing folder
// gives an empty list. Sorting is needed because the iteration order is unspecified.
std::vector<std::string> list_files(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        files.push_back(std::filesystem::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

LogCapture::LogCapture() {
    log::install(this, log::Level::Trace);
}
LogCapture::~LogCapture() {
    // Runs before the members are destroyed, so the sink is unregistered while m_lines and m_lock
    // still exist.
    log::uninstall();
}

void LogCapture::write(const log::Record& record) noexcept {
    std::lock_guard lock(m_lock);
    // Target and message are copied into owned strings, so a captured line does not depend on the
    // record's lifetime.
    m_lines.push_back({record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedLine> LogCapture::lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& line : m_lines)
        if (line.target == target)
            out.push_back(line.message);
    return out;
}

UpdateServer::UpdateServer() {
    run_or_die(fmt::format("{} {}", quote(ORLUNE_TEST_PKI_SCRIPT), quote(m_folder.path())));
    route("/__ready", {{"body", "ok"}});
    const std::string command =
        fmt::format("exec {} {} {} {} {}", quote(ORLUNE_TEST_PYTHON),
                    quote(ORLUNE_TEST_SERVER_SCRIPT), quote(m_folder.path()),
                    quote(m_folder.path() / "server.pem"), quote(m_folder.path() / "server.key"));
    // "e": the reading end is close-on-exec, so no program a test starts holds it. The server
    // ends once it closes, which the kernel does when this process ends in any way (a crash, an
    // abort, ctest's kill): no server outlives its test program.
    std::FILE* output = ::popen(command.c_str(), "re");
    if (!output)
        die("cannot start the test server");
    unsigned port = 0;
    int pid = 0;
    if (std::fscanf(output, "%u %d", &port, &pid) != 2)
        die("the test server did not report its port");
    // The pipe stays open until the server ends; closing it is left to the process exit, so
    // the destructor only has to stop the server (and a process that never runs it still does).
    m_port = static_cast<std::uint16_t>(port);
    m_pid = pid;
}

UpdateServer::~UpdateServer() {
    // A pid of 0 would make kill signal this program's own process group. Waiting for the exit
    // also means the server is gone before m_folder is removed.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::string UpdateServer::url(std::string_view path) const {
    return fmt::format("https://127.0.0.1:{}{}", m_port, path);
}

// Rewrites the whole table; a path given twice keeps the last answer. The rename within one folder
// swaps the file in one step, so a reader sees the old table or the new one, not a half-written
// one.
void UpdateServer::route(const std::string& path, nlohmann::json answer) {
    m_routes[path] = std::move(answer);
    const auto temporary = m_folder.path() / "routes.json.new";
    write_file(temporary, m_routes.dump());
    std::filesystem::rename(temporary, m_folder.path() / "routes.json");
}

std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_file(m_folder.path() / "requests.jsonl"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            out.push_back(nlohmann::json::parse(line));
    return out;
}

std::string UpdateServer::public_key_base64(bool other_key) const {
    return base64(read_file(m_folder.path() / (other_key ? "other.pub" : "release.pub")));
}

std::string release_comment(std::string_view file, std::string_view version) {
    return fmt::format("timestamp:1767225600\tfile:{}\tversion:{}\thashed", file, version);
}

std::string UpdateServer::sign(const std::filesystem::path& file, SignatureForm form,
                               const std::string& trusted_comment, bool other_key) const {
    const auto signature = file.string() + ".minisig";
    run_or_die(fmt::format("minisign -S {} -s {} -m {} -x {} -t {} >/dev/null",
                           form == SignatureForm::Legacy ? "-l" : "",
                           quote(m_folder.path() / (other_key ? "other.key" : "release.key")),
                           quote(file), quote(signature), quote(trusted_comment)));
    return base64(read_file(signature));
}

// Subfolders in `name` must already exist, since opening the file does not create them.
std::filesystem::path UpdateServer::put_file(const std::string& name, std::string_view data) const {
    const auto path = m_folder.path() / name;
    write_file(path, data);
    return path;
}

std::string make_zip(const std::vector<ZipEntry>& entries) {
    TempFolder folder;
    nlohmann::json list = nlohmann::json::array();
    for (const ZipEntry& entry : entries)
        list.push_back(
            {{"name", entry.name}, {"data", base64(entry.data)}, {"symlink", entry.symlink}});
    // Data travels as Base64 because JSON strings must be UTF-8, while an entry may hold any
    // bytes.
    write_file(folder.path() / "entries.json", list.dump());
    // System 3 marks the entry as made on Unix, which gives the upper 16 bits of external_attr
    // their meaning as a file mode: link or regular file.
    write_file(folder.path() / "make_zip.py", R"(import base64, json, sys, zipfile
entries = json.load(open(sys.argv[1]))
with zipfile.ZipFile(sys.argv[2], "w") as archive:
    for entry in entries:
        info = zipfile.ZipInfo(entry["name"])
        info.create_system = 3
        info.external_attr = (0o120777 if entry["symlink"] else 0o100644) << 16
        archive.writestr(info, base64.b64decode(entry["data"]))
)");
    run_or_die(
        fmt::format("{} {} {} {}", quote(ORLUNE_TEST_PYTHON), quote(folder.path() / "make_zip.py"),
                    quote(folder.path() / "entries.json"), quote(folder.path() / "archive.zip")));
    return read_file(folder.path() / "archive.zip");
}

std::string base64(std::string_view data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22, 5, 46, or "TWFu".
    // Writing the test as i + 2 < size avoids unsigned underflow on short input. The casts stop
    // bytes above 0x7F from being sign-extended over their neighbours.
    for (; i + 2 < data.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8) |
                           static_cast<unsigned char>(data[i + 2]);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
                kAlphabet[v & 63]};
    }
    // One or two bytes may remain; the missing low bits are zero and "=" fills the group to four
    // characters. "M" gives "TQ==" and "Ma" gives "TWE=". Empty input reaches neither branch and
    // gives an empty string.
    if (i + 1 == data.size()) {
        const unsigned v = static_cast<unsigned char>(data[i]) << 16;
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                           (static_cast<unsigned char>(data[i + 1]) << 8);
        out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace orlune::testing
