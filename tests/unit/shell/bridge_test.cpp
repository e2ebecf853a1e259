// SPDX-License-Identifier: MIT
#include "shell/bridge.h"

#include <optional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/app.h"
#include "shell/operations.h"

namespace orlune::shell {
namespace {

/// Records the answers a request gets.
struct Recorder final : ReplySink {
    // One entry for each send, so the size shows whether a request was answered exactly once.
    // Tests that route several requests clear it in between.
    std::vector<Result<nlohmann::json>> answers;
    void send(Result<nlohmann::json> answer) noexcept override { answers.push_back(std::move(answer)); }
};

// GoogleTest builds a new fixture for each TEST_F, so the recorder, the policy log and the run
// counter start empty in each. The handlers that capture this write into that same object.
struct Fixture : ::testing::Test {
    // Shared because the Responder made in route gets a reference too, while the test keeps this
    // one to read the answers afterwards.
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::vector<std::string> policy_calls;
    // Looks only at the origin and the view's label and grants any operation to a local page in
    // "main". It logs the name before deciding, so an empty log proves that the policy was never
    // asked.
    AccessPolicy policy = [this](std::string_view op, OriginClass origin, std::string_view label) {
        policy_calls.push_back(std::string(op));
        return origin == OriginClass::Local && label == "main";
    };
    int operation_runs = 0;
    // Takes the Responder by value, so the request is answered or dropped by whoever holds it
    // here; commands below get a reference instead.
    OperationHandler operation = [this](const AppHandle&, const Invocation&, Responder responder) {
        ++operation_runs;
        responder.resolve("done");
    };
    // Returning false leaves the responder unanswered, so route_request can still reject the name
    // as not found. Returning true means that the command has taken the request.
    CommandHandler commands = [](const AppHandle&, const Invocation& call, Responder& responder) {
        if (call.name != "retry_connection") return false;
        responder.resolve(nullptr);
        return true;
    };

    // The policy's table names one operation this shell does not implement.
    PolicyListing listed = [](std::string_view op) { return op == "menu.new" || op == "event.listen"; };

    // A null op stands for a name that has no handler in the shell; the tests pass &operation
    // where one exists.
    void route(std::string name, OriginClass origin, std::string label, const OperationHandler* op,
               nlohmann::json args = nlohmann::json::object()) {
        // The name is moved into the call first, so the Responder has to read it from call.name
        // and not from the parameter.
        Invocation call{std::move(name), std::move(args), origin, std::move(label), ""};
        route_request(AppHandle{}, call, Responder(call.name, recorder), op, policy, listed, commands);
    }
    // Returns the message of the single rejection. With no answer, or with a success, it returns
    // an empty string, so the caller's comparison fails instead of the test reading an element or
    // an error that is not there.
    std::string rejection() const {
        EXPECT_EQ(recorder->answers.size(), 1u);
        return recorder->answers.empty() || recorder->answers[0] ? "" : recorder->answers[0].error().message;
    }
};

TEST_F(Fixture, granted_service_operation_runs) {
    route("event.listen", OriginClass::Local, "main", &operation);
    EXPECT_EQ(operation_runs, 1);
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(*recorder->answers[0], "done");
}

// Two separate grounds for refusal: first the origin is wrong, then the origin is right but the
// label is not "main".
TEST_F(Fixture, refused_service_operation_does_not_run) {
    route("event.listen", OriginClass::Remote, "main", &operation);
    EXPECT_EQ(rejection(), "Command event.listen not allowed by ACL");
    // The recorder is not cleared, so it now holds two answers and rejection() would fail its
    // count. Only the run counter is checked for this second request.
    route("window.start_drag", OriginClass::Local, "other", &operation);
    EXPECT_EQ(operation_runs, 0);
}

// The fixture's policy refuses remote pages, so a success from a remote origin can only come from
// a path that does not consult it.
TEST_F(Fixture, program_commands_skip_the_policy) {
    route("retry_connection", OriginClass::Remote, "main", nullptr);
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_TRUE(recorder->answers[0]);
    EXPECT_TRUE(policy_calls.empty());
}

// The name is neither a service operation nor listed by the policy, so it goes to commands, which
// returns false for it.
TEST_F(Fixture, unknown_names_are_not_found) {
    route("open_auth", OriginClass::Local, "main", nullptr);
    EXPECT_EQ(rejection(), "Command open_auth not found");
}

// The fixture's listed does not name event.emit, but ops::kAll does, so it is still treated as a
// service operation. The policy grants it to this local page, and the null handler then makes it
// not found.
TEST_F(Fixture, service_name_without_implementation_is_not_found_after_the_policy) {
    route("event.emit", OriginClass::Local, "main", nullptr);
    EXPECT_EQ(rejection(), "Command event.emit not found");
}

TEST_F(Fixture, operation_the_policy_names_is_refused_whether_implemented_or_not) {
    // A remote page learns nothing about what this shell implements: both are refused alike.
    route("menu.new", OriginClass::Remote, "main", nullptr);
    EXPECT_EQ(rejection(), "Command menu.new not allowed by ACL");
    // rejection() expects exactly one answer, so the first one must go before the next request.
    recorder->answers.clear();
    // A page the policy grants it finds it missing.
    route("menu.new", OriginClass::Local, "main", nullptr);
    EXPECT_EQ(rejection(), "Command menu.new not found");
}

// An array, a string and a number must get the same success as an object, because the object rule
// applies to service operations only.
TEST_F(Fixture, program_commands_ignore_whatever_arguments_the_page_sends) {
    for (const auto& args : {nlohmann::json::array({1}), nlohmann::json("x"), nlohmann::json(3),
                             nlohmann::json::object()}) {
        recorder->answers.clear();
        route("retry_connection", OriginClass::Remote, "main", nullptr, args);
        ASSERT_EQ(recorder->answers.size(), 1u) << args;
        EXPECT_TRUE(recorder->answers[0]) << args;
    }
}

// Origin and label are both granted here, so the refusal can come only from the shape of the
// arguments, and it must come before the handler runs.
TEST_F(Fixture, service_operations_need_an_object_of_arguments) {
    for (const auto& args : {nlohmann::json::array({1}), nlohmann::json("s")}) {
        recorder->answers.clear();
        route("event.listen", OriginClass::Local, "main", &operation, args);
        EXPECT_EQ(rejection(), "arguments of event.listen are not a JSON object") << args;
    }
    EXPECT_EQ(operation_runs, 0);
}

// All three inputs have to agree: the address the renderer reports, the address the view shows,
// and whether the document was really served. The rows spoil one or more of them and expect
// Remote, also when only the view is local.
TEST(RequestOrigin, local_only_when_renderer_view_and_response_agree) {
    const std::string local = "orlune-app://localhost/offline.html";
    const std::string remote = "https://app.example/login";
    struct Case {
        std::string reported, view;
        bool served;
        OriginClass expected;
    };
    const Case cases[] = {
        {local, local, true, OriginClass::Local},
        // A renderer that claims the local origin while the view shows a remote page.
        {local, remote, true, OriginClass::Remote},
        {local, "", true, OriginClass::Remote},
        // A local address whose document was the 404 for a missing asset.
        {local, "orlune-app://localhost/missing.html", false, OriginClass::Remote},
        {remote, remote, true, OriginClass::Remote},
        {remote, local, true, OriginClass::Remote},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request_origin(c.reported, c.view, c.served), c.expected)
            << c.reported << " in a view at " << c.view << (c.served ? "" : " (404)");
}

// A Responder owes its request one answer. Leaving the inner scope destroys it unanswered, and the
// destructor then sends a rejection that carries the command's name, so a page is not left
// waiting.
TEST(Responder, answers_once_and_rejects_when_dropped_unanswered) {
    auto recorder = std::make_shared<Recorder>();
    {
        Responder responder("check_for_updates", recorder);
        EXPECT_TRUE(responder.pending());
    }
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(recorder->answers[0].error().message, "Command check_for_updates was not answered");

    recorder->answers.clear();
    Responder responder("x", recorder);
    // The first answer wins: the later reject is ignored, and moving an answered Responder neither
    // sends again nor makes it pending, so the recorder still holds the single value 1.
    responder.resolve(1);
    responder.reject("late");
    Responder moved = std::move(responder);
    EXPECT_FALSE(moved.pending());
    ASSERT_EQ(recorder->answers.size(), 1u);
    EXPECT_EQ(*recorder->answers[0], 1);
}

// Only the name is required. Missing args become an object, so a handler that needs an object can
// run for a request sent without any.
TEST(ParseRequest, accepts_the_bridge_shape_and_rejects_everything_else) {
    auto ok = parse_request(R"({"id":1,"name":"test.echo","args":{"a":1}})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->name, "test.echo");
    EXPECT_EQ(ok->args, nlohmann::json({{"a", 1}}));
    auto no_args = parse_request(R"({"id":2,"name":"x"})");
    ASSERT_TRUE(no_args);
    EXPECT_TRUE(no_args->args.is_object());
    // Arguments that are not an object are kept as sent; routing decides who may read them.
    auto array_args = parse_request(R"({"id":3,"name":"x","args":[1]})");
    ASSERT_TRUE(array_args);
    EXPECT_EQ(array_args->args, nlohmann::json::array({1}));

    struct Case {
        const char* body;
        const char* error;
    };
    // Empty text, valid JSON of another type and truncated JSON share one message. So do a
    // missing, an empty and a non-string name.
    const Case bad[] = {
        {"", "request is not a JSON object"},
        {"[1]", "request is not a JSON object"},
        {"{\"name\":", "request is not a JSON object"},
        {R"({"id":1})", "request has no command name"},
        {R"({"name":""})", "request has no command name"},
        {R"({"name":5})", "request has no command name"},
    };
    for (const auto& c : bad) {
        auto parsed = parse_request(c.body);
        ASSERT_FALSE(parsed) << c.body;
        EXPECT_EQ(parsed.error().message, c.error) << c.body;
    }
}

// A name is a string of 1 to 256 bytes; the accepted rows use letters, digits, ":", "_", "/" and
// "-". It is passed as JSON, so numbers, null and arrays must be refused rather than converted.
TEST(Bridge, event_names_are_short_plain_words) {
    const struct {
        nlohmann::json name;
        bool valid;
    } cases[] = {
        {"splash:status", true},
        {"a", true},
        {"Tenant_1/report-ready", true},
        {std::string(256, 'e'), true},
        {std::string(257, 'e'), false},
        {"", false},
        {"two words", false},
        {"dotted.name", false},
        {"caf\u00e9", false},
        {"line\nbreak", false},
        {std::string("nul\0byte", 8), false},
        {42, false},
        {nullptr, false},
        {nlohmann::json::array({"splash:status"}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_event_name(c.name), c.valid) << c.name;
}

// What reaches the native handler must come from this run's relay: anything else is refused
// before its body is read.
TEST(Bridge, relay_messages_need_the_run_key_and_a_known_kind) {
    // The refused rows use this key one character shorter, one longer, and with the case of its
    // first or last letter changed, so a comparison that stops early or ignores length or case
    // fails.
    const std::string key = "k3y-of-this-run-0123456789abcdef";
    const struct {
        RelayMessage message;
        std::optional<RelayMessageKind> kind;
        // Read only for rows without a kind, so accepted rows can leave it null.
        const char* refusal;
    } cases[] = {
        {{true, key, "invoke"}, RelayMessageKind::Invoke, nullptr},
        {{true, key, "navigation-hint"}, RelayMessageKind::NavigationHint, nullptr},
        {{true, key, "page-error"}, RelayMessageKind::PageError, nullptr},
        {{false, key, "invoke"}, std::nullopt, "not an object"},
        {{true, std::nullopt, "invoke"}, std::nullopt, "without the key"},
        {{true, "", "invoke"}, std::nullopt, "with the wrong key"},
        {{true, key.substr(0, key.size() - 1), "invoke"}, std::nullopt, "with the wrong key"},
        {{true, key + "0", "invoke"}, std::nullopt, "with the wrong key"},
        {{true, "K3y-of-this-run-0123456789abcdef", "invoke"}, std::nullopt, "with the wrong key"},
        {{true, "k3y-of-this-run-0123456789abcdeF", "invoke"}, std::nullopt, "with the wrong key"},
        {{true, key, "Invoke"}, std::nullopt, "of unknown kind \"Invoke\""},
        {{true, key, "eval"}, std::nullopt, "of unknown kind \"eval\""},
        {{true, key, std::nullopt}, std::nullopt, "of unknown kind \"\""},
    };
    for (const auto& c : cases) {
        const auto judged = judge_relay_message(c.message, key);
        // The placeholder "(none)" tells an absent key from an empty one in the failure text; the
        // two are refused with different messages.
        const std::string shown =
            fmt::format("{} key={} kind={}", c.message.is_object, c.message.key.value_or("(none)"),
                        c.message.kind.value_or("(none)"));
        if (c.kind) {
            ASSERT_TRUE(judged) << shown << ": " << judged.error().message;
            EXPECT_EQ(*judged, *c.kind) << shown;
        } else {
            ASSERT_FALSE(judged) << shown;
            EXPECT_EQ(judged.error().message, c.refusal) << shown;
        }
    }
}

// A service operation is judged by the policy even where this shell has no handler for it: it
// never falls through to the program's commands, which would answer any name.
TEST_F(Fixture, service_operations_never_reach_the_program_commands) {
    int command_calls = 0;
    // Replaces the fixture's handler, which knows one name, with one that takes every name and
    // counts it, so a service operation that fell through would show up as a success.
    commands = [&](const AppHandle&, const Invocation&, Responder& responder) {
        ++command_calls;
        responder.resolve(nullptr);
        return true;
    };
    // With no listing from the policy, only the shell's own ops::kAll can mark a name as a service
    // operation. Routing must also cope with this empty function.
    listed = nullptr;
    // The names pages call them by, written out: a name missing from the shell's list, or
    // misspelt there, would fall through to the program's commands.
    const std::set<std::string_view> names_pages_use = {
        "event.listen", "event.unlisten", "event.emit", "event.emit_to", "log.write", "os.arch",
        "os.exe_extension", "os.family", "os.locale", "os.type", "os.platform", "os.version",
        "opener.open_url", "window.toggle_maximize", "window.start_drag", "process.exit",
        "process.restart", "window_state.save", "window_state.restore", "window_state.filename"};
    // Compared as sets, so the order of kAll does not matter and a name repeated in it would not
    // be noticed.
    EXPECT_EQ(std::set<std::string_view>(ops::kAll.begin(), ops::kAll.end()), names_pages_use);
    for (auto name : names_pages_use) {
        recorder->answers.clear();
        // The remote origin makes the policy refuse, and the null handler shows that this refusal
        // comes before the check for an implementation.
        route(std::string(name), OriginClass::Remote, "main", nullptr);
        EXPECT_EQ(rejection(), fmt::format("Command {} not allowed by ACL", name));
    }
    EXPECT_EQ(command_calls, 0);
    // A name outside the list does reach the replaced handler, which proves that the zero above is
    // not due to a handler that is never called.
    route("check_for_updates", OriginClass::Remote, "main", nullptr);
    EXPECT_EQ(command_calls, 1);
}

} // namespace
} // namespace orlune::shell
