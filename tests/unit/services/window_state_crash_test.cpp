// SPDX-License-Identifier: MIT
// A save killed at any point leaves the previous file or the new one, never a file that fails
// to load: child processes save in a loop and are killed with SIGKILL at random points.
#include "services/window_state/state_file.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace orlune::window_state {
namespace {

namespace fs = std::filesystem;

constexpr int kKills = 200;
constexpr std::uint32_t kLabels = 64; // about 17 KB a file, so a torn write would show

/// Save number `n`: every record carries n, so a file mixing two saves is told apart.
SavedWindowTable generation(std::uint32_t n) {
    SavedWindowTable table;
    for (std::uint32_t i = 0; i < kLabels; ++i) {
        const auto signed_n = static_cast<std::int32_t>(n);
        table["window-" + std::to_string(i)] = {n, n + i, -signed_n, signed_n, 0, 1, n % 2 == 0, true, i % 2 == 0, false};
    }
    return table;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WindowStateCrash, SaveKilledAtRandomPointsNeverLeavesABadFile) {
    const fs::path folder = fs::temp_directory_path() / ("orlune-window-state-crash-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path file = folder / kStateFileName;
    ASSERT_TRUE(save_table(file, generation(0)).has_value());

    std::mt19937 random(20261216);
    std::uint32_t first = 1;
    for (int kill_number = 0; kill_number < kKills; ++kill_number) {
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(progress[0]);
            for (std::uint32_t n = first;; ++n) {
                if (!save_table(file, generation(n))) ::_exit(3);
                if (n == first) (void)!::write(progress[1], "s", 1);
            }
        }
        ::close(progress[1]);
        char byte = 0;
        // The child has finished one save and is in the middle of the next ones.
        ASSERT_EQ(::read(progress[0], &byte, 1), 1) << "the saving child ended early";
        ::close(progress[0]);
        // Not a wait for anything: a random moment of the child's save loop to kill it at.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed a save (status " << status << ")";

        const std::string text = read_file(file);
        const auto table = parse_table(text);
        ASSERT_TRUE(table.has_value()) << "after kill " << kill_number << ": " << table.error().message;
        const std::uint32_t n = table->begin()->second.width;
        ASSERT_EQ(*table, generation(n)) << "after kill " << kill_number << ": a mix of saves";
        ASSERT_EQ(text, serialize_table(generation(n)));
        first = n + 1;
    }
    fs::remove_all(folder);
}

} // namespace
} // namespace orlune::window_state
