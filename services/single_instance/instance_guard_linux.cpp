// SPDX-License-Identifier: MIT
#include "services/single_instance/instance_guard.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/paths.h"

namespace orlune::single_instance {

namespace {

using Clock = std::chrono::steady_clock;

// Lets one launch hold the instance and passes the arguments of later ones to it. `claim` opens
// the private folder and tries a non-blocking lock; the loser connects through `hand_over`, while
// the winner replaces the socket and starts a thread running `serve`, which passes each connection
// to `take` and so to the receiver. The socket file is created and removed only while the lock is
// held. The listener thread reads the shared `Parts` without a mutex, so its fields are filled
// before the thread starts and torn down after it is joined.
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// Sender and receiver are separate processes that must agree on this value; any other byte counts
// as no answer.
constexpr std::uint8_t kHandled = 1;

/// A file descriptor, closed once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        // Without this test a self-move would close the descriptor and lose it.
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const noexcept { return m_fd; }
    // Zero is a valid descriptor, so only negative values mean empty.
    explicit operator bool() const noexcept { return m_fd >= 0; }
    void reset() noexcept {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

std::string error_text(int error) { return std::strerror(error); }

Result<std::filesystem::path> default_session_folder() {
    // The XDG rule: a relative value is invalid and ignored. Without a runtime folder, the
    // user's cache folder stands in, as GLib does.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        return std::filesystem::path(runtime);
    return paths::user_folder(paths::UserFolder::Cache);
}

/// Makes `folder` owner-only, or checks that an existing one is a real folder of this user and
/// makes it owner-only. Returns it opened.
Result<UniqueFd> open_private_folder(const std::filesystem::path& folder) {
    // The error can be dropped: if the parent is still missing, the `mkdir` below fails and
    // reports why.
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make {}: {}", folder.string(), error_text(errno));
    // A symbolic link or a plain file fails to open here. The checks below use the descriptor, so
    // they concern the very folder opened, even if the path is replaced meanwhile.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return fail("cannot open {}: {}", folder.string(), error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail("cannot read {}: {}", folder.string(), error_text(errno));
    if (info.st_uid != ::geteuid())
        return fail("{} belongs to another user", folder.string());
    // The mask includes the set-id and sticky bits. A folder found as 0755 differs from 0700 and
    // is tightened; a folder already at 0700 is left alone.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0)
        return fail("cannot make {} owner-only: {}", folder.string(), error_text(errno));
    return fd;
}

/// The socket's address. A path too long for `sun_path` is reached through the folder's
/// descriptor instead (`/proc/self/fd/N/…`).
Result<sockaddr_un> socket_address(const std::filesystem::path& folder, int folder_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder / kSocketName).string();
    // The comparison keeps one byte for the closing zero: with Linux's 108-byte `sun_path`, 107
    // characters fit and 108 take the other route. With descriptor 5 that is
    // "/proc/self/fd/5/instance.sock", valid only in this process and while the descriptor stays
    // open.
    if (path.size() >= sizeof(address.sun_path))
        path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + kSocketName;
    if (path.size() >= sizeof(address.sun_path))
        return fail("socket path too long: {}", path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

/// What is left until `deadline` as poll's time-out: -1 (no bound) for `time_point::max()`.
int remaining_ms(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)) : 0;
}

/// Waits until `fd` is ready for `events`, the deadline passes or `wake_fd` (when set) becomes
/// readable. True only when `fd` is ready.
bool wait_ready(int fd, short events, Clock::time_point deadline, int wake_fd) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
        // The time left is worked out anew on each round, so interrupting signals cannot stretch
        // the deadline.
        const int count = ::poll(fds, wake_fd >= 0 ? 2 : 1, remaining_ms(deadline));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        // Checked before `fd`, so a stop request wins even when data is waiting too.
        if (wake_fd >= 0 && fds[1].revents != 0) return false;
        // Hang-ups and errors count as ready as well; the `recv` or `send` that follows reports
        // them.
        return fds[0].revents != 0;
    }
}

bool read_exact(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline,
                int wake_fd) {
    // One deadline covers the whole block, so a peer sending single bytes cannot extend it. A size
    // of zero succeeds without waiting.
    while (size > 0) {
        if (!wait_ready(fd, POLLIN, deadline, wake_fd)) return false;
        const ssize_t got = ::recv(fd, data, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the peer closed before the block was complete.
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_exact(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!wait_ready(fd, POLLOUT, deadline, -1)) return false;
        // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
        // process.
        const ssize_t sent = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

/// True when the peer has read every byte this side wrote (none waits in its receive queue).
bool frame_taken(int fd) {
    int unread = 0;
    return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
}

/// The second launch's side: connect, send the frame, wait for the answer. True when the
/// running instance answered that it has handled it.
bool hand_over(const sockaddr_un& address, const GuardSettings& settings) {
    const auto deadline = Clock::now() + settings.answer_wait;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    // A connect waits while the listener's queue is full; bound that wait too.
    const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(settings.answer_wait);
    timeval timeout{static_cast<time_t>(wait.count() / 1000000),
                    static_cast<suseconds_t>(wait.count() % 1000000)};
    (void)::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connected;
    do {
        connected = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) return false;

    std::error_code cwd_error;
    std::optional<std::string> cwd;
    if (auto path = std::filesystem::current_path(cwd_error); !cwd_error) cwd = path.string();
    const std::string payload = encode_handoff(sendable_directory(std::move(cwd)), settings.arguments);
    if (payload.size() > kMaxPayloadBytes) return false;
    const FrameHeader header = frame_header(kHandoffTag, static_cast<std::uint32_t>(payload.size()));
    if (!write_exact(fd.get(), header.data(), header.size(), deadline) ||
        !write_exact(fd.get(), reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(),
                     deadline))
        return false;
    std::uint8_t answer = 0;
    if (read_exact(fd.get(), &answer, 1, deadline, -1))
        return answer == kHandled;
    // No answer within the bound. Once the running instance has read the whole frame it will
    // act on it, however long that takes: running on beside it would open a link twice. Only
    // a frame still unread (nobody took it) makes this launch an instance of its own.
    if (!frame_taken(fd.get()))
        return false;
    return read_exact(fd.get(), &answer, 1, Clock::time_point::max(), -1) && answer == kHandled;
}

} // namespace

// ---- Answer -------------------------------------------------------------------------------

struct Answer::Connection {
    std::mutex lock;
    // Open means not yet answered; `send` empties it under the lock, so copies used on several
    // threads answer once between them.
    UniqueFd fd;
};

void Answer::send() const noexcept {
    if (!m_connection) return;
    std::lock_guard hold(m_connection->lock);
    if (!m_connection->fd) return;
    // One byte into an otherwise empty socket buffer: this does not block.
    (void)::send(m_connection->fd.get(), &kHandled, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    m_connection->fd.reset();
}

// ---- InstanceGuard ------------------------------------------------------------------------

struct InstanceGuard::Parts {
    // The thread holds a plain pointer to this object, which must therefore outlive it.
    GuardSettings settings;
    Receiver receiver;
    std::filesystem::path folder;
    UniqueFd folder_fd;
    // The lock lasts as long as this open file; closing it lets another launch claim the instance.
    UniqueFd lock_fd;
    UniqueFd listen_fd;
    // The destructor writes one byte that is never read, so the read end stays readable and stops
    // both `serve` and a read under way in `take`.
    UniqueFd wake_read, wake_write;
    std::thread thread;

    void serve() noexcept;
    void take(UniqueFd connection) noexcept;
};

// Connections are handled one at a time, which keeps arrival order; a receiver that blocks holds
// up later launches.
void InstanceGuard::Parts::serve() noexcept {
    for (;;) {
        pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        UniqueFd connection(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) take(std::move(connection));
    }
}

void InstanceGuard::Parts::take(UniqueFd connection) noexcept {
    // Only this user's own launches may hand anything over, whatever the folder's rights.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        peer.uid != ::geteuid())
        return;

    const auto deadline = Clock::now() + settings.answer_wait;
    FrameHeader header{};
    if (!read_exact(connection.get(), header.data(), header.size(), deadline, wake_read.get()))
        return;
    const FrameInfo info = read_frame_header(header);
    if (info.payload_bytes > kMaxPayloadBytes) return;
    std::vector<std::uint8_t> payload(info.payload_bytes);
    if (!read_exact(connection.get(), payload.data(), payload.size(), deadline, wake_read.get()))
        return;

    // A sender that gave up before the frame was read runs on by itself: not handled here too.
    pollfd gone{connection.get(), POLLRDHUP, 0};
    if (::poll(&gone, 1, 0) > 0 && (gone.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        return;

    auto shared = std::make_shared<Answer::Connection>();
    shared->fd = std::move(connection);
    Answer answer(std::move(shared));
    if (info.tag != kHandoffTag) {
        answer.send(); // answered and ignored
        return;
    }
    try {
        receiver(decode_handoff(payload), answer);
    } catch (...) {
        // The receiver's failure must not end the guard; the sender is answered or times out.
    }
}

InstanceGuard::InstanceGuard(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

InstanceGuard::~InstanceGuard() {
    // The thread still uses the descriptors and the receiver, so it is joined before anything is
    // closed. The join waits for a receiver call in progress.
    if (m_parts->thread.joinable()) {
        const std::uint8_t stop = 1;
        (void)!::write(m_parts->wake_write.get(), &stop, 1);
        m_parts->thread.join();
    }
    // The socket is removed while the lock is still held; after the release, this name could
    // already belong to the next instance's socket.
    m_parts->listen_fd.reset();
    (void)::unlinkat(m_parts->folder_fd.get(), kSocketName, 0);
    m_parts->lock_fd.reset(); // releases the lock last: the next instance finds no socket of ours
}

const std::filesystem::path& InstanceGuard::folder() const noexcept { return m_parts->folder; }

Result<GuardStart> InstanceGuard::claim(GuardSettings settings, Receiver receiver) {
    std::filesystem::path session = settings.session_folder;
    if (session.empty()) {
        ORLUNE_TRY(auto found, default_session_folder());
        session = std::move(found);
    }
    // Every failure below drops this object, which closes its descriptors and with them gives up
    // the lock.
    auto parts = std::make_unique<Parts>();
    parts->folder = session / settings.identifier;
    ORLUNE_TRY(parts->folder_fd, open_private_folder(parts->folder));
    ORLUNE_TRY(const sockaddr_un address, socket_address(parts->folder, parts->folder_fd.get()));

    // The lock file is never deleted: a launch could then lock a new file of the same name while
    // another still holds the old one.
    parts->lock_fd = UniqueFd(::openat(parts->folder_fd.get(), kLockName,
                                       O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!parts->lock_fd)
        return fail("cannot open {}: {}", (parts->folder / kLockName).string(), error_text(errno));
    int locked;
    do {
        locked = ::flock(parts->lock_fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno != EWOULDBLOCK)
            return fail("cannot lock {}: {}", (parts->folder / kLockName).string(), error_text(errno));
        // Another instance holds the lock: hand over, or run on beside it when it does not answer.
        return GuardStart{hand_over(address, settings) ? GuardRole::HandedOver : GuardRole::Independent,
                          nullptr};
    }

    // First. A socket left by an instance that crashed is ours to replace: the lock decides.
    if (::unlinkat(parts->folder_fd.get(), kSocketName, 0) != 0 && errno != ENOENT)
        return fail("cannot remove the old socket in {}: {}", parts->folder.string(), error_text(errno));
    parts->listen_fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!parts->listen_fd) return fail("cannot make a socket: {}", error_text(errno));
    if (::bind(parts->listen_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot listen in {}: {}", parts->folder.string(), error_text(errno));
    (void)::fchmodat(parts->folder_fd.get(), kSocketName, 0600, 0);
    // Until this succeeds, connecting launches are refused even though the socket file exists.
    if (::listen(parts->listen_fd.get(), SOMAXCONN) != 0)
        return fail("cannot listen in {}: {}", parts->folder.string(), error_text(errno));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail("cannot make a pipe: {}", error_text(errno));
    parts->wake_read = UniqueFd(wake[0]);
    parts->wake_write = UniqueFd(wake[1]);
    // Stored before the thread starts, because `take` reads both without locking.
    parts->settings = std::move(settings);
    parts->receiver = std::move(receiver);
    try {
        // Moving the `unique_ptr` into the guard leaves the object at the same address, so this
        // pointer stays valid.
        Parts* raw = parts.get();
        parts->thread = std::thread([raw] { raw->serve(); });
    } catch (const std::system_error& error) {
        return fail("cannot start the instance listener: {}", error.what());
    }
    // The thread is already running, so the receiver may be called before `claim` has returned.
    return GuardStart{GuardRole::First, std::unique_ptr<InstanceGuard>(new InstanceGuard(std::move(parts)))};
}

} // namespace orlune::single_instance
