// SPDX-License-Identifier: MIT
#include "shell/bridge.h"

#include <fmt/format.h>

#include "base/log.h"
#include "shell/operations.h"

namespace orlune::shell {

// Carries a page's request from its raw text to a single answer. parse_request turns the body into
// an Invocation, request_origin settles the origin class, and route_request chooses between a
// service operation, which must pass the policy, and the program's own commands. The answer goes
// through a Responder, whose sink doubles as the mark of an open request: sending empties it, and
// dropping a Responder that still holds one sends a rejection. judge_relay_message checks a relay
// message's key before it looks at the kind.
Responder::Responder(std::string command, std::shared_ptr<ReplySink> sink)
    : m_command(std::move(command)), m_sink(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    // Without this test, a self-assignment would reject the request the object still has to
    // answer.
    if (this != &other) {
        // The old request is rejected before its sink is overwritten, while m_command still holds
        // the name the text needs.
        if (m_sink) reject(fmt::format("Command {} was not answered", m_command));
        m_command = std::move(other.m_command);
        m_sink = std::move(other.m_sink);
    }
    return *this;
}

Responder::~Responder() {
    if (m_sink) reject(fmt::format("Command {} was not answered", m_command));
}

void Responder::resolve(nlohmann::json value) {
    // Moving the sink into a local empties m_sink before send runs, so pending() is already false
    // during the call and a later resolve, reject or destructor sends nothing.
    if (auto sink = std::move(m_sink)) sink->send(std::move(value));
}

void Responder::reject(std::string message) {
    if (auto sink = std::move(m_sink)) sink->send(fail(std::move(message)));
}

std::string not_found_message(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

std::string not_allowed_message(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

OriginClass request_origin(std::string_view reported_href, std::string_view view_address,
                           bool view_document_served) noexcept {
    // One dissenting source is enough for Remote: a local reported href in a view that shows a
    // remote address does not count as local.
    const bool local = view_document_served && classify_origin(reported_href) == OriginClass::Local &&
                       classify_origin(view_address) == OriginClass::Local;
    return local ? OriginClass::Local : OriginClass::Remote;
}

Result<Invocation> parse_request(std::string_view body) {
    // With exceptions off, malformed text gives a discarded value, which the next line turns into
    // a failure.
    auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) return fail("request is not a JSON object");
    const auto name = json.find("name");
    if (name == json.end() || !name->is_string() || name->get_ref<const std::string&>().empty())
        return fail("request has no command name");
    // Only name and args come from the body; origin stays Remote and the label and page address
    // stay empty until the caller sets them.
    Invocation call;
    call.name = name->get<std::string>();
    const auto args = json.find("args");
    if (args == json.end() || args->is_null())
        call.args = nlohmann::json::object();
    else
        call.args = std::move(*args);
    return call;
}

bool valid_event_name(const nlohmann::json& value) noexcept {
    // get_ref throws on a value that is not a string, and a throw out of a noexcept function would
    // end the program.
    if (!value.is_string()) return false;
    const auto& name = value.get_ref<const std::string&>();
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

bool same_key(std::string_view a, std::string_view b) noexcept {
    // Equal sizes keep b[i] in range; after that, a differing byte sets bits in difference that
    // later bytes cannot clear.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0; // constant time: the key is a secret
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

Result<RelayMessageKind> judge_relay_message(const RelayMessage& message,
                                             std::string_view run_key) {
    if (!message.is_object)
        return fail("not an object");
    if (!message.key)
        return fail("without the key");
    if (!same_key(*message.key, run_key))
        return fail("with the wrong key");
    const std::string_view kind =
        message.kind ? std::string_view(*message.kind) : std::string_view();
    if (kind == "invoke")
        return RelayMessageKind::Invoke;
    if (kind == "navigation-hint")
        return RelayMessageKind::NavigationHint;
    if (kind == "page-error")
        return RelayMessageKind::PageError;
    // A missing kind arrives here as empty text; a long one is cut to 64 characters to keep the
    // message short.
    return fail(fmt::format("of unknown kind \"{}\"", kind.substr(0, 64)));
}

void route_request(const AppHandle& app, const Invocation& call, Responder responder,
                   const OperationHandler* operation, const AccessPolicy& policy,
                   const PolicyListing& listed, const CommandHandler& commands) {
    // A null pointer and an empty function both count as not implemented.
    const bool implemented = operation && *operation;
    if (ops::is_service_operation(call.name) || implemented || (listed && listed(call.name))) {
        // The policy comes before the implementation check, so a refused page gets the same text
        // whether or not the operation exists here. An empty policy refuses everything.
        if (!policy || !policy(call.name, call.origin, call.window_label)) {
            ORLUNE_LOG(Debug, "orlune_shell::bridge", "window {}: {} not allowed to a {} page",
                       call.window_label, call.name,
                       call.origin == OriginClass::Local ? "local" : "remote");
            responder.reject(not_allowed_message(call.name));
            return;
        }
        if (!implemented) {
            responder.reject(not_found_message(call.name));
            return;
        }
        // parse_request lets args such as [1,2] through, so operations rely on this check.
        if (!call.args.is_object()) {
            responder.reject(fmt::format("arguments of {} are not a JSON object", call.name));
            return;
        }
        (*operation)(app, call, std::move(responder));
        return;
    }
    // A handler that returns true but neither answers nor moves the responder away still gets the
    // page a rejection, from the destructor when this function returns.
    if (commands && commands(app, call, responder)) return; // answered now or later
    if (responder.pending()) responder.reject(not_found_message(call.name));
}

} // namespace orlune::shell
