// SPDX-License-Identifier: MIT
// The application core on a backend of the test's own: a loop of queued tasks on the test's
// thread and windows that only record what they are asked to do.
#include "shell/app_core.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shell/operations.h"

namespace orlune::shell {
namespace {

using nlohmann::json;

/// What happened, in order, across the backend, the services and the windows.
struct Journal {
    // Needed because background tasks write to the journal from threads of their own.
    std::mutex lock;
    std::vector<std::string> entries;
    void add(std::string entry) {
        std::lock_guard hold(lock);
        entries.push_back(std::move(entry));
    }
    // Hands out a copy made under the lock, so a test can walk through it without holding the
    // lock.
    std::vector<std::string> all() {
        std::lock_guard hold(lock);
        return entries;
    }
};

class FakeWindow final : public NativeWindow {
public:
    // The journal is held by reference and must outlive the window.
    explicit FakeWindow(Journal& journal) : m_journal(journal) {}
    Result<void> navigate(const std::string& url) override {
        // The label belongs to the base class, and create_window() below does not fill it in, so
        // the core has to set it before it navigates.
        m_journal.add(label + " navigate " + url);
        return {};
    }
    void unminimize() override {}
    void show() override {}
    void hide() override {}
    void focus() override {}
    void close() override {}
    Size inner_size() override { return {800, 600}; }
    Position outer_position() override { return {}; }
    bool is_maximized() override { return false; }
    bool is_minimized() override { return false; }
    bool is_visible() override { return true; }
    bool is_decorated() override { return true; }
    bool is_fullscreen() override { return false; }
    std::optional<Monitor> current_monitor() override { return std::nullopt; }
    std::vector<Monitor> available_monitors() override { return {}; }
    void set_position(Position) override {}
    void set_inner_size(Size) override {}
    void maximize() override {}
    void unmaximize() override {}
    void toggle_maximize() override {}
    Result<void> set_fullscreen(bool) override { return {}; }
    void set_decorations(bool) override {}
    void deliver(std::string_view event, std::uint64_t id, const json& payload) override {
        // The number is the id of the listener the event is meant for. The payload is written as
        // compact JSON, so a delivery reads, for instance, as main got news #1 {"n":1}.
        m_journal.add(fmt::format("{} got {} #{} {}", label, event, id, payload.dump()));
    }
    void begin_drag() override {}

private:
    Journal& m_journal;
};

/// A loop on the calling thread: posted tasks run in order; timers fire when the loop has
/// nothing else to do.
class FakeBackend final : public Backend {
public:
    explicit FakeBackend(Journal& journal) : m_journal(journal) {}
    Result<void> init(AppCore&) override {
        m_journal.add("toolkit");
        return {};
    }
    // Runs until quit() is called, with the lock held except while a task runs or the loop waits.
    // The flag is checked before each task, so tasks still queued at a quit are left unrun.
    void run_loop() override {
        std::unique_lock hold(m_lock);
        while (!m_quit) {
            // One timer at a time is moved over, and only when no task is queued, so posted tasks
            // go first. No time passes for it.
            if (m_tasks.empty() && !m_timers.empty()) {
                m_tasks.push_back(std::move(m_timers.front()));
                m_timers.pop_front();
            }
            if (m_tasks.empty()) {
                // The wait gives up the lock while it sleeps. Going back to the top checks
                // everything again, so a wake-up without cause does no harm.
                m_changed.wait(hold);
                continue;
            }
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // A task may itself call post() or quit(), which take the same lock. The mutex is not
            // recursive, so holding it here would lock up the thread.
            hold.unlock();
            task();
            hold.lock();
        }
    }
    void quit() override {
        std::lock_guard hold(m_lock);
        m_quit = true;
        m_changed.notify_all();
    }
    // May be called from other threads; the notification wakes a loop that is waiting for work.
    Result<void> post(std::function<void()> task) override {
        std::lock_guard hold(m_lock);
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
        return {};
    }
    // The delay goes into the journal and is otherwise ignored: timers fire in the order they were
    // added, not by their length. The entry is written when the timer is asked for, whether or not
    // it later fires.
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        m_journal.add(fmt::format("timer {} ms", delay.count()));
        std::lock_guard hold(m_lock);
        m_timers.push_back(std::move(task));
    }
    bool can_place_windows() const override { return true; }
    void prepare_view(const std::string& label, const std::string& address) override {
        m_journal.add("prepare " + label + " " + address);
    }
    // Ownership of the window passes to the caller, and the options are left as they came.
    Result<std::unique_ptr<NativeWindow>> create_window(AppCore&, WindowOptions& options) override {
        m_journal.add("window " + options.label);
        return std::unique_ptr<NativeWindow>(std::make_unique<FakeWindow>(m_journal));
    }
    void present(NativeWindow&, const WindowOptions&) override {}
    void loop_started(AppCore&) override {}
    void loop_ended(AppCore&) override { m_journal.add("loop ended"); }
    // Takes the windows from the back until none is left. This relies on window_gone() removing
    // the window from the core's list; otherwise the loop would not end.
    void tear_down(AppCore& core) override {
        m_journal.add("tear down");
        while (!core.windows().empty()) core.window_gone(core.windows().back().get());
    }
    void release(AppCore&) override { m_journal.add("release"); }
    void start_again() override {}

private:
    Journal& m_journal;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    std::deque<std::function<void()>> m_timers;
    bool m_quit = false;
};

// Builds a service that writes down its start and its exit. The name is copied into both callbacks
// because they outlive this call; the journal is only referred to and has to live as long as the
// service.
Service recording(Journal& journal, std::string name, std::optional<int> end_with = std::nullopt) {
    Service service{.name = name};
    service.start = [&journal, name, end_with](const AppHandle&) -> Result<ServiceStart> {
        journal.add("start " + name);
        // The start is written down before this, so a service that ends the process still shows up
        // in the journal as started.
        if (end_with) return ServiceStart{.end_process = true, .exit_code = *end_with};
        return ServiceStart{};
    };
    service.exit = [&journal, name](const AppHandle&, int code) { journal.add(fmt::format("exit {} {}", name, code)); };
    return service;
}

// Both policies say yes to everything, so when a request fails in these tests the cause is
// something other than a missing permission.
Context granting_everything() {
    Context context;
    context.access_policy = [](std::string_view, OriginClass, std::string_view) { return true; };
    context.policy_listing = [](std::string_view) { return true; };
    return context;
}

// Blocks until the application has ended and returns its exit code. The setup hook is where a test
// acts, and it has to call exit() there or the loop goes on waiting.
int run(Journal& journal, std::vector<Service> services, SetupHook setup) {
    auto core = std::make_shared<AppCore>(granting_everything(), std::move(services), CommandHandler{},
                                          std::move(setup), std::make_unique<FakeBackend>(journal));
    return core->run();
}

/// Keeps a request's answer.
struct Answer final : ReplySink {
    // Two layers: the optional tells whether an answer came at all, the result inside it whether
    // that answer was a success.
    std::optional<Result<json>> got;
    void send(Result<json> answer) noexcept override { got = std::move(answer); }
};

// Sends a request as if it came from a local page in the given window. It reads the answer
// straight after the dispatch, so it suits only operations that answer before dispatch() returns.
json ask(AppCore& core, std::string window, std::string name, json args) {
    auto answer = std::make_shared<Answer>();
    core.dispatch({.name = std::move(name), .args = std::move(args), .origin = OriginClass::Local,
                   .window_label = std::move(window)},
                  answer);
    EXPECT_TRUE(answer->got.has_value());
    // No answer and a failed answer both become the string "error", so a test can compare either
    // with one value.
    return answer->got && *answer->got ? **answer->got : json("error");
}

TEST(AppCore, services_start_before_the_toolkit_and_say_goodbye_in_order_before_the_windows_go) {
    Journal journal;
    const int code = run(journal, {recording(journal, "a"), recording(journal, "b")}, [&](const AppHandle& app) {
        journal.add("setup");
        (void)app.create_window({.label = "main", .url = "https://app.example.test/"});
        // The exit is asked for while the setup is still running. The loop still has to end in the
        // normal way, and the code 3 must reach each service's exit as well as the result of
        // run().
        app.exit(3);
        return Result<void>{};
    });
    EXPECT_EQ(code, 3);
    // The services start before the toolkit and take their leave after the loop but before the
    // windows are torn down, so they can still reach the windows at that point.
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"start a", "start b", "toolkit", "setup", "window main",
                                                       "main navigate https://app.example.test/", "loop ended",
                                                       "exit a 3", "exit b 3", "tear down", "release"}));
}

TEST(AppCore, the_start_up_windows_view_is_prepared_after_the_toolkit_before_the_declared_windows_and_the_setup) {
    struct Case {
        std::optional<Context::StartUpWindow> start_up;
        std::vector<std::string> expected;
    };
    // Each window's first page is asked for before the services place the window.
    const std::vector<std::string> rest = {"window splashscreen", "splashscreen navigate orlune-app://localhost/splash.html",
                                           "placed splashscreen", "setup", "window main",
                                           "main navigate https://app.example.test/login", "placed main"};
    // The two cases differ only in the prepare entry, which must appear when a start-up window is
    // configured and be absent when it is not.
    const Case cases[] = {
        {Context::StartUpWindow{"main", "https://app.example.test"}, {"start a", "toolkit", "prepare main https://app.example.test"}},
        {std::nullopt, {"start a", "toolkit"}},
    };
    for (const Case& test : cases) {
        Journal journal;
        Context context = granting_everything();
        context.config.windows.push_back({.label = "splashscreen", .page = "splash.html"});
        context.start_up_window = test.start_up;
        // Has no start or exit callback, so the core must also cope with services that leave these
        // empty.
        Service placing{.name = "placing"};
        placing.window_created = [&journal](const AppHandle&, const Window& window) {
            journal.add("placed " + window.label());
        };
        auto core = std::make_shared<AppCore>(
            std::move(context), std::vector<Service>{recording(journal, "a"), placing}, CommandHandler{},
            [&](const AppHandle& app) {
                journal.add("setup");
                (void)app.create_window({.label = "main", .url = "https://app.example.test/login"});
                app.exit(0);
                return Result<void>{};
            },
            std::make_unique<FakeBackend>(journal));
        EXPECT_EQ(core->run(), 0);
        std::vector<std::string> expected = test.expected;
        expected.insert(expected.end(), rest.begin(), rest.end());
        const std::vector<std::string> seen = journal.all();
        // Compares only the beginning, since the entries of the shutdown follow. The smaller of
        // the two sizes keeps the range within a journal that is too short, and the comparison
        // then fails as it should.
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + std::min(seen.size(), expected.size())), expected);
    }
}

TEST(AppCore, a_service_that_ends_the_process_at_start_opens_no_toolkit_and_the_earlier_ones_say_goodbye) {
    Journal journal;
    // The second service asks for the end with code 7. The third is then never started, and only
    // the first gets an exit call: the one that asked for the end gets none.
    const int code = run(journal, {recording(journal, "a"), recording(journal, "b", 7), recording(journal, "c")},
                         [&](const AppHandle&) {
                             journal.add("setup");
                             return Result<void>{};
                         });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"start a", "start b", "exit a 7"}));
}

// A function of its own, so that the death test below can run all of it in a child process.
void run_with_one_operation_offered_twice() {
    Journal journal;
    Service one{.name = "one"};
    Service two{.name = "two"};
    auto resolve = [](const AppHandle&, const Invocation&, Responder responder) { responder.resolve(); };
    one.operations["demo.same"] = resolve;
    two.operations["demo.same"] = resolve;
    run(journal, {one, two}, {});
}

TEST(AppCoreDeathTest, an_operation_offered_by_two_services_is_refused) {
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters for code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_with_one_operation_offered_twice(), testing::ExitedWithCode(101),
                "operation demo.same is offered by two services");
}

TEST(AppCore, the_exit_waits_for_the_background_tasks_before_it_lets_go_of_the_toolkit) {
    Journal journal;
    const int code = run(journal, {}, [&](const AppHandle& app) {
        // The handle is copied into the task, which goes on running after the setup has returned.
        // The journal can be referred to, since it lives until the end of the test.
        app.spawn([&journal, app] {
            while (!app.quitting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // winding down
            journal.add("task ended");
        });
        app.exit(0);
        return Result<void>{};
    });
    EXPECT_EQ(code, 0);
    // The task's last entry must come before the release. If the core did not wait, the 200 ms of
    // winding down would put it after the release or lose it.
    EXPECT_EQ(journal.all(), (std::vector<std::string>{"toolkit", "loop ended", "tear down", "task ended", "release"}));
}

TEST(AppCoreDeathTest, a_task_that_outlives_the_exit_bound_ends_the_process_with_the_exit_code) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The two ways out have different codes: 4 if the core ends the process, 0 if run() came back
    // and the line after it was reached.
    EXPECT_EXIT(
        {
            Journal journal;
            run(journal, {}, [](const AppHandle& app) {
                app.spawn([] {
                    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1)); // never looks at quitting()
                });
                app.exit(4);
                return Result<void>{};
            });
            std::exit(0); // not reached: the core ends the process itself
        },
        testing::ExitedWithCode(4), "");
}

TEST(AppCore, events_reach_the_listeners_of_their_name_and_emit_to_only_its_window) {
    Journal journal;
    run(journal, {}, [&](const AppHandle& app) {
        AppCore& core = *AppCore::of(app);
        // The windows get no address, as only the delivery of events matters here.
        for (const char* label : {"main", "other"}) (void)app.create_window({.label = label});
        const json main_id = ask(core, "main", "event.listen", {{"event", "news"}});
        const json other_id = ask(core, "other", "event.listen", {{"event", "news"}});
        // A listener for another name in the same window. It must receive nothing, so no delivery
        // with its id may appear below.
        ask(core, "other", "event.listen", {{"event", "elsewhere"}});
        EXPECT_NE(main_id, other_id);
        // The event's name has to be a string; a number is refused with an error and makes no
        // listener.
        EXPECT_EQ(ask(core, "main", "event.listen", {{"event", 7}}), json("error"));
        // Goes to both windows, the sender included. The emit_to after it reaches only its target,
        // and once the other window has stopped listening, the last emit with 3 reaches main
        // alone.
        ask(core, "main", "event.emit", {{"event", "news"}, {"payload", {{"n", 1}}}});
        ask(core, "main", "event.emit_to", {{"event", "news"}, {"target", "other"}, {"payload", 2}});
        ask(core, "other", "event.unlisten", {{"id", other_id}});
        (void)app.emit("news", 3);
        app.exit(0);
        return Result<void>{};
    });
    // Keeps only the deliveries, so the entries for windows, start and exit do not have to be
    // listed. The order among the deliveries still counts.
    std::vector<std::string> delivered;
    for (const std::string& entry : journal.all())
        if (entry.find(" got ") != std::string::npos) delivered.push_back(entry);
    EXPECT_EQ(delivered, (std::vector<std::string>{"main got news #1 {\"n\":1}", "other got news #2 {\"n\":1}",
                                                   "other got news #2 2", "main got news #1 3"}));
}

TEST(AppCore, a_flooding_page_gets_its_share_of_log_records_and_one_summary_later) {
    Journal journal;
    run(journal, {}, [&](const AppHandle& app) {
        AppCore& core = *AppCore::of(app);
        (void)app.create_window({.label = "main"});
        NativeWindow& window = *core.find("main");
        std::uint32_t admitted = 0;
        // The hundred requests are expected to fall within one second, so a single share applies
        // to all of them. The check has meaning only while that share is below 100.
        for (int i = 0; i < 100; ++i)
            if (core.admit_page_record(window)) ++admitted;
        EXPECT_EQ(admitted, kPageRecordsPerSecond);
        app.exit(0);
        return Result<void>{};
    });
    const auto entries = journal.all();
    // Many records were refused but only one timer may be set for them, so the summary is asked
    // for once per batch and not once for each refused record.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "timer 1100 ms"), 1) << "one summary for the second";
}

} // namespace
} // namespace orlune::shell
