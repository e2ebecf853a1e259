// SPDX-License-Identifier: MIT
// One running instance per user session. The first launch claims the instance and listens for
// hand-overs; a later launch hands its working directory and arguments to it and ends.
//
// Linux: an advisory lock on "instance.lock" in the owner-only folder
// `$XDG_RUNTIME_DIR/{identifier}/` decides who is first; the first listens on the Unix socket
// "instance.sock" beside it and accepts only peers of its own user id. A frame is the header of
// handoff.h (tag 1542) and the payload bytes; the first answers one byte once it has handled it.
//
// Windows: the named mutex "{identifier}-sim" decides who is first; the first keeps a hidden
// window (class "{identifier}-sic", title "{identifier}-siw") that receives the payload as a
// WM_COPYDATA message tagged 1542, and the sender waits until the window has handled it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "services/single_instance/handoff.h"

namespace orlune::single_instance {

/// Tells a second launch that its hand-over has been handled. Copies share one connection;
/// answering twice does nothing more, and when the last copy goes unanswered the connection
/// closes, so the sender goes on as an instance of its own. Any thread.
class Answer {
public:
    struct Connection;
    explicit Answer(std::shared_ptr<Connection> connection) : m_connection(std::move(connection)) {}
    void send() const noexcept;

private:
    std::shared_ptr<Connection> m_connection;
};

/// Receives each hand-over, in arrival order, on the guard's own thread: the listener thread on
/// Linux; on Windows the thread that claimed the guard, inside its message loop (the sender is
/// released when the receiver returns, and `Answer::send` does nothing there).
using Receiver = std::function<void(Handoff handoff, Answer answer)>;

struct GuardSettings {
    std::string identifier;             ///< names the folder of the lock and socket
    std::vector<std::string> arguments; ///< this launch's arguments, program path first
    /// How long a second launch waits for the running instance to take its hand-over before
    /// treating it as absent; also how long the first waits for a frame. Once the instance
    /// has read the whole frame the sender waits for its answer however long it takes (the
    /// link must not open twice). Linux only: on Windows the sender waits until the receiving
    /// window has handled it.
    std::chrono::milliseconds answer_wait{5000};
    /// The per-session folder the identifier's folder is made in; empty: the platform's
    /// (`$XDG_RUNTIME_DIR`, or the user's cache folder when that is not set). Not used on
    /// Windows, where the mutex lives in the logon's own namespace.
    std::filesystem::path session_folder;
};

enum class GuardRole {
    First,      ///< this launch holds the instance and receives hand-overs
    HandedOver, ///< the running instance has handled this launch's arguments: end now, code 0
    Independent ///< an instance holds the lock but took nothing: run on without the guard
};

class InstanceGuard;

struct GuardStart {
    GuardRole role = GuardRole::Independent;
    std::unique_ptr<InstanceGuard> guard; ///< set when `role` is First
};

/// The first instance's hold: the lock, the listening socket and the thread that accepts
/// (Windows: the mutex and the receiving window). Destroying it stops the thread, removes the
/// socket and releases the lock (Windows: releases and closes the mutex, then destroys the
/// window, on the thread that claimed it).
class InstanceGuard {
public:
    /// Claims the instance, or hands `settings.arguments` with the working directory to the
    /// running one. Fails when the folder cannot be made or is not this user's own, or the lock
    /// cannot be taken for another reason than being held; the caller then runs on without a
    /// guard. A second launch writes nothing.
    static Result<GuardStart> claim(GuardSettings settings, Receiver receiver);

    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    /// The folder holding the lock and the socket; empty on Windows.
    const std::filesystem::path& folder() const noexcept;

    struct Parts;

private:
    explicit InstanceGuard(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

} // namespace orlune::single_instance
