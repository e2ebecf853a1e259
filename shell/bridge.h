// SPDX-License-Identifier: MIT
// The command bridge, seen from native code: who asked (origin class and window label, taken
// from the frame that sent the request, never from the request itself), what was asked, and the
// responder through which every request is answered exactly once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/assets.h"

namespace orlune::shell {

class AppHandle;

/// One request from a page.
struct Invocation {
    std::string name;    ///< command or service operation name
    nlohmann::json args; ///< as the page sent it ({} when it sent none); operations get an object
    OriginClass origin = OriginClass::Remote;
    std::string window_label;
    std::string page_url; ///< the top document's address when it sent the request
};

/// Where an answer goes; the backend's reply object, or a fake in tests.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    /// Delivers the answer. Called once, from any thread.
    virtual void send(Result<nlohmann::json> answer) noexcept = 0;
};

/// Answers one request, once. Move-only; may be moved to another thread and answered there.
/// Destroyed without an answer, it rejects the request ("Command {} was not answered"), so no
/// page promise is left hanging.
class Responder {
public:
    Responder() = default;
    Responder(std::string command, std::shared_ptr<ReplySink> sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    /// Resolves the page's promise with `value`.
    void resolve(nlohmann::json value = nullptr);
    /// Rejects the page's promise with `message` (the page sees the plain string).
    void reject(std::string message);
    /// True until the request has been answered (or moved from).
    bool pending() const noexcept { return m_sink != nullptr; }

private:
    std::string m_command;
    std::shared_ptr<ReplySink> m_sink;
};

/// The program's own commands. Return true when the command is the program's (it is then
/// answered through the responder, now or later); false sends "Command {} not found".
using CommandHandler =
    std::function<bool(const AppHandle& app, const Invocation& call, Responder& responder)>;

/// The access policy for service operations: true grants `operation` to a page of `origin`
/// shown in the window `window_label`. Called on the main thread.
using AccessPolicy = std::function<bool(std::string_view operation, OriginClass origin,
                                        std::string_view window_label)>;

/// A service operation's implementation, run on the main thread once the policy granted it.
using OperationHandler =
    std::function<void(const AppHandle& app, const Invocation& call, Responder responder)>;

/// Whether the access policy lists `operation` at all (granted to some page or not). Such a name
/// is a service operation even when this shell does not implement it.
using PolicyListing = std::function<bool(std::string_view operation)>;

/// The origin class a request is served with. Local only when the address the relay reports
/// (`reported_href`, from the page's renderer), the address the web view itself shows
/// (`view_address`) and the view's document (`view_document_served`: the local origin answered
/// its request with the page itself, not a 404) all say so; remote otherwise.
OriginClass request_origin(std::string_view reported_href, std::string_view view_address,
                           bool view_document_served) noexcept;

/// The request body a page's bridge sends: {"id": n, "name": "…", "args": …}. Fails on anything
/// else (not JSON, no name); a missing or null args is {}. Any other args value is kept as sent:
/// the program's commands do not read theirs.
Result<Invocation> parse_request(std::string_view body);

/// The routing every request takes. A service operation (a name of shell/operations.h, one that
/// `listed` names, or one with an `operation`) is rejected with "Command {} not allowed by ACL"
/// unless `policy` grants it; a granted one runs `operation` with an object of arguments
/// ("arguments of {} are not a JSON object" otherwise) or, when there is none, is rejected with
/// "Command {} not found". Any other name goes to `commands`, and is rejected with
/// "Command {} not found" when nobody handles it.
void route_request(const AppHandle& app, const Invocation& call, Responder responder,
                   const OperationHandler* operation, const AccessPolicy& policy,
                   const PolicyListing& listed, const CommandHandler& commands);

/// The kinds of message the relay in the isolated world sends to the native handler.
enum class RelayMessageKind { Invoke, NavigationHint, PageError };

/// What a message to the native handler carries, as read from the engine's value: whether it is
/// an object at all, and its "key" and "kind" members when they are strings.
struct RelayMessage {
    bool is_object = false;
    std::optional<std::string> key;
    std::optional<std::string> kind;
};

/// Judges a message to the native handler: it must be an object holding this run's `run_key`
/// (compared in constant time) and a kind the relay sends. Fails with why it is refused: "not an
/// object", "without the key", "with the wrong key" or "of unknown kind \"…\"".
Result<RelayMessageKind> judge_relay_message(const RelayMessage& message, std::string_view run_key);

/// The rejection texts pages see.
/// Event names pages may listen to or emit: a string of 1–256 letters, digits, '-', '/', ':'
/// and '_'.
bool valid_event_name(const nlohmann::json& value) noexcept;

std::string not_found_message(std::string_view name);
std::string not_allowed_message(std::string_view name);

} // namespace orlune::shell
