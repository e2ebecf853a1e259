// SPDX-License-Identifier: MIT
// The WebView2 backend's own rules: the local origin's headers as the runtime takes them, web
// messages and their senders, the init-script guard and the runtime's numbers. Built for Linux
// and, as a Windows program, run under Wine.
#include <gtest/gtest.h>

#include "shell/win32/webview2_rules.h"

namespace orlune::shell::win32 {
namespace {

TEST(WebView2LocalOrigin, TheHeadersGoToTheRuntimeAsOneBlock) {
    const AssetResolver bundle = [](std::string_view path) -> std::optional<LocalAsset> {
        if (path == "/offline.html") return LocalAsset{"/offline.html", {'<', 'p', '>'}, {"'sha256-abc='"}};
        return std::nullopt;
    };
    constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";
    EXPECT_EQ(header_block(local_response("orlune-app://localhost/offline.html", bundle, kPolicy)),
              "Content-Type: text/html\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n"
              "Content-Security-Policy: default-src 'self'; script-src 'self' 'sha256-abc='; frame-ancestors 'none'");
    EXPECT_EQ(header_block(local_response("orlune-app://localhost/missing.html", bundle, kPolicy)),
              "Content-Type: text/html; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
              "Cache-Control: no-store\r\nContent-Security-Policy: default-src 'none'; sandbox; frame-ancestors 'none'");
    EXPECT_EQ(header_block(LocalResponse{}), "");
}

TEST(WebView2WebMessage, DecodesTheRelaysMessagesOnly) {
    auto message = decode_web_message(R"({"kind":"invoke","body":"{\"id\":1,\"name\":\"retry_connection\"}"})");
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(message->kind, "invoke");
    EXPECT_EQ(message->body, R"({"id":1,"name":"retry_connection"})");

    for (std::string_view bad : {"", "null", "\"invoke\"", "[1]", R"({"kind":"invoke"})", R"({"body":"x"})",
                                 R"({"kind":1,"body":"x"})", R"({"kind":"invoke","body":{"id":1}})", "{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(decode_web_message(bad));
    }
}

TEST(WebView2WebMessage, TheSenderIsClassifiedFromWhatTheEngineReports) {
    constexpr std::string_view kLocal = "orlune-app://localhost/offline.html";
    constexpr std::string_view kRemote = "https://app.orlune.io/login";
    struct Case {
        MessageSender sender;
        std::optional<OriginClass> expected;
    };
    const Case cases[] = {
        {{true, std::string(kLocal), std::string(kLocal), true}, OriginClass::Local},
        {{true, std::string(kRemote), std::string(kRemote), true}, OriginClass::Remote},
        // The local origin answered the document with 404: no local rights.
        {{true, std::string(kLocal), std::string(kLocal), false}, OriginClass::Remote},
        // The view has moved on to a remote page while an old message arrives.
        {{true, std::string(kLocal), std::string(kRemote), true}, OriginClass::Remote},
        {{true, std::string(kRemote), std::string(kLocal), true}, OriginClass::Remote},
        // A frame's message is never served, whatever its address.
        {{false, std::string(kLocal), std::string(kLocal), true}, std::nullopt},
        {{false, std::string(kRemote), std::string(kRemote), true}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender.source + " in " + c.sender.view_address);
        EXPECT_EQ(classify_sender(c.sender), c.expected);
    }
}

TEST(WebView2InitScript, TheGuardKeepsTheSourceAndComesFirst) {
    const std::string source = "window.__ORLUNE_DESKTOP__ = true; // the marker";
    const std::string all = guarded_init_script(source, false);
    EXPECT_TRUE(all.starts_with("if (window === window.top) {\n")) << all;
    EXPECT_NE(all.find("\n" + source + "\n}"), std::string::npos) << all; // a trailing comment stays closed
    EXPECT_EQ(all.find("location"), std::string::npos);

    const std::string local = guarded_init_script(source, true);
    EXPECT_TRUE(local.starts_with("if (window === window.top && location.protocol === 'orlune-app:' && "
                                  "location.host === 'localhost') {\n"))
        << local;
    EXPECT_NE(local.find("\n" + source + "\n}"), std::string::npos);
}

TEST(WebView2Authentication, TheOriginAskedFor) {
    EXPECT_EQ(authentication_origin("https://app.orlune.io/api/files?id=1"), "https://app.orlune.io");
    EXPECT_EQ(authentication_origin("https://APP.orlune.io:443/"), "https://app.orlune.io");
    EXPECT_EQ(authentication_origin("http://127.0.0.1:28613/private"), "http://127.0.0.1:28613");
    EXPECT_EQ(authentication_origin("https://user:secret@other.example:8443/"), "https://other.example:8443");
    EXPECT_EQ(authentication_origin("data:text/plain,x"), "");
    EXPECT_EQ(authentication_origin("not an address"), "");
}

TEST(WebView2Permissions, TheRuntimesKindsAndStates) {
    // COREWEBVIEW2_PERMISSION_KIND values: unknown 0, microphone 1, camera 2, geolocation 3,
    // notifications 4, other sensors 5, clipboard read 6, … persistent storage 13.
    const struct {
        int runtime_kind;
        PermissionKind kind;
    } kinds[] = {
        {0, PermissionKind::Other},         {1, PermissionKind::Microphone},   {2, PermissionKind::Camera},
        {3, PermissionKind::Geolocation},   {4, PermissionKind::Notifications}, {5, PermissionKind::Other},
        {6, PermissionKind::ClipboardRead}, {7, PermissionKind::Other},         {12, PermissionKind::Other},
        {13, PermissionKind::PersistentStorage}, {14, PermissionKind::Other},   {-1, PermissionKind::Other},
    };
    for (const auto& c : kinds) EXPECT_EQ(permission_kind(c.runtime_kind), c.kind) << c.runtime_kind;
    // COREWEBVIEW2_PERMISSION_STATE: default (the runtime asks) 0, allow 1, deny 2.
    EXPECT_EQ(permission_state(PermissionAnswer::SystemQuestion), 0);
    EXPECT_EQ(permission_state(PermissionAnswer::Allow), 1);
    EXPECT_EQ(permission_state(PermissionAnswer::Deny), 2);
    EXPECT_EQ(permission_origin("https://app.orlune.io/clients/42?tab=seo"), "https://app.orlune.io");
    EXPECT_EQ(permission_origin("http://127.0.0.4:28650/frame"), "http://127.0.0.4:28650");
    EXPECT_EQ(permission_origin("orlune-app://localhost/offline.html"), "null");
    EXPECT_EQ(permission_origin(""), "null");
}

TEST(WebView2LoadFailure, TheNetworksErrorsAreToldFromTheRest) {
    // By the runtime's COREWEBVIEW2_WEB_ERROR_STATUS numbers.
    for (int status : {1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(load_failure_of_web_error(status), LoadFailure::Network);
    }
    for (int status : {0, 8, 14, 15, 16, 17, 18, -1, 99}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(load_failure_of_web_error(status), LoadFailure::Other);
    }
}

TEST(WebView2ProcessFailure, TheWindowsOwnProcessesAreToldFromTheHelpers) {
    const struct {
        int kind, reason;
        std::optional<WebProcessFailure> failure;
    } cases[] = {
        {0, -1, WebProcessFailure::EngineGone},   // the browser process, every view with it
        {0, 3, WebProcessFailure::EngineGone},
        {1, -1, WebProcessFailure::Crashed},      // the page's renderer
        {1, 3, WebProcessFailure::Crashed},
        {1, 5, WebProcessFailure::MemoryLimit},
        {1, 2, WebProcessFailure::Ended},
        {1, 1, WebProcessFailure::Unresponsive},
        {2, -1, WebProcessFailure::Unresponsive}, // the renderer hangs
        {3, 3, std::nullopt},                     // a sub-frame's renderer: the page's business
        {6, 3, std::nullopt},                     // the GPU process: the runtime starts it again
        {4, 0, std::nullopt}, {9, 0, std::nullopt}, {-1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << "/" << c.reason);
        EXPECT_EQ(process_failure_of(c.kind, c.reason), c.failure);
    }
}

TEST(WebView2Environment, DataFolderAndBackground) {
    EXPECT_EQ(user_data_folder("C:\\Users\\ana\\AppData\\Local", "io.orlune.desktop"),
              "C:\\Users\\ana\\AppData\\Local\\io.orlune.desktop\\webview");
    EXPECT_EQ(user_data_folder("C:\\Users\\ana\\AppData\\Local\\", "io.orlune.desktop"),
              "C:\\Users\\ana\\AppData\\Local\\io.orlune.desktop\\webview");

    EXPECT_EQ(parse_background("#080809"), (Rgb{8, 8, 9}));
    EXPECT_EQ(parse_background("#FFa0C1"), (Rgb{255, 160, 193}));
    for (std::string_view bad : {"", "#fff", "080809", "#08080g", "#0808090", "rgb(8,8,9)"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_background(bad));
    }
}

TEST(WebView2Canvas, LocalScreensDarkEveryOtherDocumentTheRuntimesOwn) {
    struct Case {
        const char* url;
        const char* background;
        const char* described;
    };
    const Case cases[] = {
        {"orlune-app://localhost/offline.html", "#080809", "#080809"},
        {"orlune-app://localhost/splash.html", "#0A0B0C", "#0a0b0c"},
        {"https://app.orlune.example/login", "#080809", "default"},
        {"about:blank", "#080809", "default"},
        {"orlune-app://localhost/offline.html", "", "default"},       // no colour configured
        {"orlune-app://localhost/offline.html", "dark", "default"},   // not a colour
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " " + c.background);
        const RuntimeCanvas canvas = runtime_canvas(c.url, c.background);
        EXPECT_EQ(describe(canvas), c.described);
        if (canvas.runtime_default) {
            EXPECT_EQ(canvas.colour, (Rgb{255, 255, 255}));
        }
    }
}

} // namespace
} // namespace orlune::shell::win32
