// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "services/single_instance/handoff.h"
#include "services/single_instance/instance_guard.h"

namespace orlune::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// ---- the guard on a real lock file and socket ----------------------------------------------

/// Collects hand-overs; answers them unless told to keep them unanswered.
struct Inbox {
    // Guards the lists below: the receiver fills them while the test thread may be waiting or
    // reading.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Handoff> received;
    // Keeping a copy of the answer here keeps the sender's connection open, so a test can decide
    // when to answer or to drop it.
    std::vector<Answer> unanswered;
    bool answer = true;

    // The returned function holds a pointer to this inbox, so the inbox has to outlive the guard
    // that calls it. The tests declare it before the guard for that reason.
    Receiver receiver() {
        return [this](Handoff handoff, Answer reply) {
            std::lock_guard hold(lock);
            // Recorded before the answer is sent: once a launch has returned as handed over, its
            // entry is already in the list and a test can read it without waiting.
            received.push_back(std::move(handoff));
            if (answer)
                reply.send();
            else
                unanswered.push_back(reply);
            changed.notify_all();
        };
    }
    std::vector<Handoff> snapshot() {
        std::lock_guard hold(lock);
        return received;
    }
};

// Gives each test its own temporary session folder. Launches are simulated inside one process: all
// claims made with settings() share an identifier and a session folder, so they compete for the
// same lock file and socket, and the first guard still alive makes the next claim hand over.
class Guard : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/orlune-guard-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_session = pattern;
    }
    // Runs after the test body, when the guards that are local to it are gone and no longer use
    // the folder.
    void TearDown() override { fs::remove_all(m_session); }

    GuardSettings settings(std::vector<std::string> arguments,
                           std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
        return {.identifier = "io.orlune.test.desktop",
                .arguments = std::move(arguments),
                .answer_wait = wait,
                .session_folder = m_session};
    }
    // Where the guard keeps instance.lock and instance.sock: the session folder plus the
    // identifier, which must match the one in settings().
    fs::path folder() const { return m_session / "io.orlune.test.desktop"; }

    fs::path m_session;
};

// Unwraps the result for tests that expect a claim to succeed. An error is recorded as a test
// failure and a default GuardStart comes back, so the caller goes on to its own role check.
GuardStart claim(GuardSettings settings, Receiver receiver) {
    auto claimed = InstanceGuard::claim(std::move(settings), std::move(receiver));
    EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error().message);
    return claimed ? std::move(*claimed) : GuardStart{};
}

TEST_F(Guard, a_second_launch_hands_its_directory_and_arguments_to_the_first) {
    Inbox inbox;
    GuardStart first = claim(settings({"/usr/bin/orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);

    // The last argument contains the character that separates fields in the payload, so it arrives
    // as two: three arguments are sent and four are received.
    const std::vector<std::string> arguments = {"/usr/bin/orlune", "orlune://clients/7", "x|y"};
    // This receiver fails the test when called, since a launch that hands over must not receive
    // anything itself.
    GuardStart second = claim(settings(arguments), [](Handoff, Answer) { ADD_FAILURE(); });
    EXPECT_EQ(second.role, GuardRole::HandedOver);
    EXPECT_EQ(second.guard, nullptr);

    const auto received = inbox.snapshot();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].working_directory, fs::current_path().string());
    EXPECT_EQ(received[0].arguments,
              (std::vector<std::string>{"/usr/bin/orlune", "orlune://clients/7", "x", "y"}));
}

TEST_F(Guard, many_launches_in_a_row_all_arrive_in_order) {
    Inbox inbox;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    // One claim returns before the next starts, so the order of arrival is fixed and entry i must
    // carry number i.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(claim(settings({"orlune", "orlune://n/" + std::to_string(i)}), {}).role,
                  GuardRole::HandedOver);
    const auto received = inbox.snapshot();
    ASSERT_EQ(received.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(received[i].arguments.at(1), "orlune://n/" + std::to_string(i));
}

TEST_F(Guard, a_first_instance_that_takes_the_frame_and_drops_the_answer_is_treated_as_absent) {
    Inbox inbox;
    inbox.answer = false;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    // The claim blocks until it is answered or cut off, so it runs on its own thread while this
    // one plays the first instance.
    auto second = std::async(std::launch::async, [&] {
        return claim(settings({"orlune", "orlune://a"}, std::chrono::milliseconds(300)), {});
    });
    {
        std::unique_lock hold(inbox.lock);
        // The receiver fills both lists under one hold of the lock, so when received has an entry,
        // the answer is in unanswered too.
        inbox.changed.wait(hold, [&] { return inbox.received.size() == 1; });
        inbox.unanswered.clear(); // the last copy of the answer goes: the connection closes
    }
    // The closed connection tells the sender that nobody handled its link, so it runs on its own
    // instead of reporting an error.
    EXPECT_EQ(second.get().role, GuardRole::Independent);
}

// The counterpart of the test above: here the answer is kept, so the connection stays open. The
// wait bound covers delivery of the frame, not the time the first instance takes to answer it.
TEST_F(Guard, a_delivered_hand_over_waits_for_a_late_answer_and_never_runs_beside_it) {
    Inbox inbox;
    inbox.answer = false;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    const auto bound = std::chrono::milliseconds(100);
    auto second = std::async(std::launch::async, [&] {
        return claim(settings({"orlune", "orlune://clients/7"}, bound), {});
    });
    std::unique_lock hold(inbox.lock);
    inbox.changed.wait(hold, [&] { return inbox.received.size() == 1; });
    // Well past the bound (a lower bound only): the sender still waits for the instance that
    // took its link instead of opening the link itself.
    std::this_thread::sleep_for(bound * 5);
    // A zero wait only asks whether the claim is still running, here after 500 ms with a bound of
    // 100 ms.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    inbox.unanswered.at(0).send();
    // snapshot() below takes the same mutex, which is not recursive, so holding it any longer
    // would deadlock.
    hold.unlock();
    EXPECT_EQ(second.get().role, GuardRole::HandedOver);
    // Still one entry: waiting past the bound did not make the sender deliver its frame again.
    EXPECT_EQ(inbox.snapshot().size(), 1u);
}

TEST_F(Guard, a_frame_nobody_reads_within_the_bound_is_not_handled_later) {
    // An instance whose listener is stuck: the lock is held and the socket listens, but
    // nothing accepts until the sender has given up.
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    // flock belongs to the open file description, so a lock taken here also blocks another open of
    // the same file within this process.
    const int lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (folder() / "instance.sock").string();
    // The extra byte copies the terminating zero. The path fits, as the temporary folder,
    // identifier and file name come to 61 characters.
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections into this queue without an accept, so the sender can
    // connect and write although nobody reads.
    ASSERT_EQ(::listen(listener, 4), 0);

    GuardStart second = claim(settings({"orlune", "orlune://a"}, std::chrono::milliseconds(200)), {});
    EXPECT_EQ(second.role, GuardRole::Independent);
    // The frame is still in the socket: the sender has hung up, as the instance would see.
    const int connection = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    // POLLRDHUP is reported once the peer has closed its end, even while its bytes are still
    // unread. With a zero timeout the hang-up must already have happened.
    pollfd gone{connection, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&gone, 1, 0), 1);
    EXPECT_NE(gone.revents & POLLRDHUP, 0);
    ::close(connection);
    ::close(listener);
    ::close(lock);
}

// The inner scope ends the first guard, which has to release the lock and remove its socket before
// the next claim.
TEST_F(Guard, after_the_first_ends_the_next_launch_is_first_and_finds_no_old_socket) {
    Inbox inbox;
    {
        GuardStart first = claim(settings({"orlune"}), inbox.receiver());
        ASSERT_EQ(first.role, GuardRole::First);
    }
    EXPECT_FALSE(fs::exists(folder() / "instance.sock"));
    GuardStart next = claim(settings({"orlune"}), inbox.receiver());
    EXPECT_EQ(next.role, GuardRole::First);
}

TEST_F(Guard, a_socket_left_behind_by_a_crash_is_replaced_because_the_lock_decides) {
    // What a killed instance leaves: the folder, its lock file and a socket nobody listens on.
    fs::create_directories(folder());
    fs::permissions(folder(), fs::perms::owner_all);
    // The lock file exists and has content, but nobody holds a lock on it. Its mere presence must
    // not count as a running instance.
    std::ofstream(folder() / "instance.lock").put('x');
    // Closing a bound Unix socket leaves its file in place, and a later bind to that path fails
    // until the file is removed.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder() / "instance.sock").string();
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    Inbox inbox;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    // Shows that the new socket really listens at the old path, not just that the lock was won.
    EXPECT_EQ(claim(settings({"orlune", "orlune://x"}), {}).role, GuardRole::HandedOver);
    EXPECT_EQ(inbox.snapshot().size(), 1u);
}

TEST_F(Guard, an_open_folder_is_made_owner_only_and_a_symlink_is_refused) {
    fs::create_directories(folder());
    // Starts from access for everybody, so the check for owner_all below proves that the claim
    // narrowed an existing folder.
    fs::permissions(folder(), fs::perms::all);
    Inbox inbox;
    {
        GuardStart first = claim(settings({"orlune"}), inbox.receiver());
        ASSERT_EQ(first.role, GuardRole::First);
        EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
    }
    // The real folder has to go first, because the link takes its name.
    fs::remove_all(folder());
    fs::create_directories(m_session / "elsewhere");
    fs::create_directory_symlink(m_session / "elsewhere", folder());
    // Calls the guard directly, because the claim() helper would record the expected error as a
    // test failure.
    auto claimed = InstanceGuard::claim(settings({"orlune"}), inbox.receiver());
    EXPECT_FALSE(claimed);
}

TEST_F(Guard, a_session_folder_path_longer_than_a_socket_address_still_works) {
    // The name alone has 120 characters, while sun_path holds 108 on Linux. settings() and
    // folder() both follow the changed session folder.
    m_session /= std::string(120, 'd');
    fs::create_directories(m_session);
    Inbox inbox;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    EXPECT_EQ(claim(settings({"orlune", "orlune://long"}), {}).role, GuardRole::HandedOver);
    ASSERT_EQ(inbox.snapshot().size(), 1u);
}

/// Connects to the first instance's socket as a raw peer.
int connect_raw(const fs::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.string().size() + 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

/// What the first instance answers to `frame`: its bytes until it closes the connection.
std::string answer_to(const fs::path& socket_path, std::string_view frame) {
    const int fd = connect_raw(socket_path);
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would end the
    // whole test program.
    EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
    std::string answer;
    char buffer[16];
    // Ends when the instance closes the connection, so an empty result means that it closed
    // without answering.
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// Builds a header followed by the payload. The length can be set apart from the payload, so that a
// header may announce more than is sent.
std::string frame(std::uint32_t tag, std::string_view payload, std::optional<std::uint32_t> length = {}) {
    const FrameHeader header = frame_header(tag, length.value_or(static_cast<std::uint32_t>(payload.size())));
    return std::string(header.begin(), header.end()) + std::string(payload);
}

TEST_F(Guard, frames_with_another_tag_are_answered_and_ignored_and_oversized_ones_dropped) {
    Inbox inbox;
    GuardStart first = claim(settings({"orlune"}), inbox.receiver());
    ASSERT_EQ(first.role, GuardRole::First);
    const fs::path socket_path = folder() / "instance.sock";

    // The s suffix keeps the trailing zero byte in the payload. An unknown tag still gets the
    // one-byte answer, so its sender is not left waiting, but nothing reaches the receiver.
    EXPECT_EQ(answer_to(socket_path, frame(1543, "w|orlune|orlune://a\0"s)), "\x01");
    // Only the header is sent, announcing one byte over the maximum. The instance has to decide
    // from the length alone and closes without an answer.
    EXPECT_EQ(answer_to(socket_path, frame(kHandoffTag, "", kMaxPayloadBytes + 1)), "");
    EXPECT_TRUE(inbox.snapshot().empty());

    // The same payload with the right tag is accepted, which also shows that the dropped
    // connection did not stop the listener. The first field becomes the directory, the others the
    // arguments, and the final zero byte is not part of them.
    EXPECT_EQ(answer_to(socket_path, frame(kHandoffTag, "w|orlune|orlune://a\0"s)), "\x01");
    ASSERT_EQ(inbox.snapshot().size(), 1u);
    EXPECT_EQ(inbox.snapshot()[0], (Handoff{"w", {"orlune", "orlune://a"}}));
}

} // namespace
} // namespace orlune::single_instance
