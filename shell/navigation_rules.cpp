// SPDX-License-Identifier: MIT
#include "shell/navigation_rules.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/log.h"
#include "base/url.h"
#include "config/shell_config.h"
#include "shell/assets.h"
#include "shell/opener.h"

namespace orlune::shell {

namespace {

// Decides what becomes of an address a page asks for: it loads in place, goes to the system's
// default handler or is dropped. start_top_level_navigation asks the hook, then decide_navigation,
// and passes external addresses to open_for_page, where open_new_window_request ends too.
// open_for_page reads who asked from thread-local state, so a PageOpenScope must be alive on the
// calling thread. judge_page_open then weighs the scheme, the gesture and, for web addresses
// without one, a rate limit.
constexpr std::string_view kTarget = "orlune_shell::navigation";

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

/// The scheme of a clean address (lower case, as the URL parser gives it), or nothing.
std::optional<std::string> scheme_of_address(std::string_view url) {
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
    // count as blanks.
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return std::nullopt;
    try {
        const auto parsed = url::Url::parse(url);
        if (!parsed) return std::nullopt;
        return std::string(parsed->scheme());
    } catch (...) {
        return std::nullopt;
    }
}

thread_local PageOpenOrigin t_origin;
thread_local bool t_has_origin = false;

std::string_view describe(PageOpenVerdict verdict) noexcept {
    switch (verdict) {
    case PageOpenVerdict::Open: return "opened";
    case PageOpenVerdict::NotAnAddress: return "not a clean address";
    case PageOpenVerdict::SchemeRefused: return "its scheme is not handed to other programs";
    case PageOpenVerdict::NoGesture: return "no user gesture in the top document asked for it";
    case PageOpenVerdict::Flood: return "too many opens without a user gesture";
    }
    return "refused";
}

} // namespace

// Takes the bare scheme without its colon, in any case: "MS-Settings" folds to "ms-settings" and
// falls to the prefix test, while other names need an exact match in the list.
bool is_never_handed_over_scheme(std::string_view scheme) noexcept {
    static constexpr std::string_view kNever[] = {
        // files and network shares
        "file", "smb", "cifs", "nfs", "afp", "ftp", "ftps", "sftp", "dav", "davs", "webdav", "ssh", "telnet",
        // the system's shell, search and help
        "shell", "search", "search-ms", "ghelp", "help", "hcp", "its", "mk", "res",
        // the engine's own and the program's own
        "javascript", "vbscript", "data", "blob", "about", config::kLocalScheme, "orlune-ipc"};
    std::string name;
    name.reserve(scheme.size());
    for (const char c : scheme) name += lower(c);
    if (name.starts_with("ms-")) return true;
    return std::find(std::begin(kNever), std::end(kNever), name) != std::end(kNever);
}

// A sliding window, oldest entry in front, so `now` must not run backwards between calls. With a
// limit of 2 and a window of 10 s, opens at 0 s and 4 s refuse one at 9 s and admit one at 10 s. A
// refused attempt is not recorded and does not lengthen the wait.
bool OpenRateLimiter::admit(Clock::time_point now) {
    while (!m_admitted.empty() && now - m_admitted.front() >= m_window) m_admitted.pop_front();
    if (m_admitted.size() >= m_limit) return false;
    m_admitted.push_back(now);
    return true;
}

PageOpenVerdict judge_page_open(std::string_view url, PageOpenOrigin origin,
                                std::span<const std::string_view> listed_schemes,
                                OpenRateLimiter& limiter, OpenRateLimiter::Clock::time_point now) {
    const auto scheme = scheme_of_address(url);
    if (!scheme) return PageOpenVerdict::NotAnAddress;
    if (*scheme == "http" || *scheme == "https") {
        // Returns before the limiter is touched, so opens the user asked for use up none of the
        // allowance.
        if (origin.user_gesture) return PageOpenVerdict::Open;
        return limiter.admit(now) ? PageOpenVerdict::Open : PageOpenVerdict::Flood;
    }
    // Tested before the listed schemes, so that a caller's list cannot bring a forbidden one back.
    if (is_never_handed_over_scheme(*scheme)) return PageOpenVerdict::SchemeRefused;
    const bool listed = *scheme == "mailto" || *scheme == "tel" ||
                        std::any_of(listed_schemes.begin(), listed_schemes.end(),
                                    [&](std::string_view s) { return lower_text(s) == *scheme; });
    if (!listed) return PageOpenVerdict::SchemeRefused;
    // Stricter than for web addresses: a gesture inside a frame is not enough, and no rate
    // allowance stands in for a missing one.
    return origin.user_gesture && origin.top_document ? PageOpenVerdict::Open : PageOpenVerdict::NoGesture;
}

std::span<const std::string_view> listed_external_schemes() {
    // Built once, on the first call. The entries are views into config::kExternalSchemes and keep
    // its spelling: " foo, ,file,Bar" gives "foo" and "Bar".
    static const std::vector<std::string_view> kSchemes = [] {
        std::vector<std::string_view> schemes;
        std::string_view rest = config::kExternalSchemes;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            std::string_view name = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            if (!name.empty() && !is_never_handed_over_scheme(name)) schemes.push_back(name);
        }
        return schemes;
    }();
    return kSchemes;
}

// Drops the fragment and every query field but the four named, so that a page cannot pass other
// fields to the mail program: "mailto:x?attach=f&Subject=Hi&cc=y#z" becomes
// "mailto:x?Subject=Hi&cc=y". Names are compared without percent-decoding, so an encoded one is
// dropped. An address without a query comes back unchanged.
std::string mailto_with_known_fields(std::string_view url) {
    if (url.size() < 7 || lower_text(url.substr(0, 7)) != "mailto:") return std::string(url);
    const std::size_t hash = url.find('#');
    const std::string_view body = url.substr(0, hash);
    const std::size_t question = body.find('?');
    if (question == std::string_view::npos) return std::string(url);
    std::string out(body.substr(0, question));
    std::string_view query = body.substr(question + 1);
    // Stays '?' until a field is kept, so dropping the first fields leaves no stray '&' and
    // dropping them all leaves no bare '?'.
    char separator = '?';
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view field = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const std::string name = lower_text(field.substr(0, field.find('=')));
        if (name == "subject" || name == "body" || name == "cc" || name == "bcc") {
            out += separator;
            out += field;
            separator = '&';
        }
    }
    return out;
}

// Saves what was set before, so scopes can nest; each must end on the thread that began it,
// innermost first.
PageOpenScope::PageOpenScope(PageOpenOrigin origin) noexcept : m_previous(t_origin), m_had_previous(t_has_origin) {
    t_origin = origin;
    t_has_origin = true;
}

PageOpenScope::~PageOpenScope() {
    t_origin = m_previous;
    t_has_origin = m_had_previous;
}

// A refused open is logged and still returns success; an error comes only from the default
// handler.
Result<void> open_for_page(std::string_view url) {
    // One limiter serves all callers, so every page draws on the same allowance.
    static OpenRateLimiter limiter;
    const PageOpenOrigin origin = t_has_origin ? t_origin : PageOpenOrigin{};
    const PageOpenVerdict verdict =
        judge_page_open(url, origin, listed_external_schemes(), limiter, OpenRateLimiter::Clock::now());
    if (verdict != PageOpenVerdict::Open) {
        ORLUNE_LOG(Debug, kTarget, "{} not handed to the system: {}", url, describe(verdict));
        return {};
    }
    return open_with_default_handler(mailto_with_known_fields(url));
}

bool is_file_address(std::string_view url) noexcept {
    while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
    if (url.size() < 5 || url[4] != ':') return false;
    // Setting bit 0x20 folds ASCII capitals, so "FILE:" matches as well.
    for (std::size_t i = 0; i < 4; ++i)
        if ((url[i] | 0x20) != "file"[i]) return false;
    return true;
}

NavigationVerdict decide_navigation(const NavigationStart& start, bool allowed) noexcept {
    NavigationVerdict verdict;
    if (!allowed) return verdict;
    // A file of this machine or of a share never replaces the page: an engine loads one there
    // when a file is dropped where no drop zone takes it.
    if (is_file_address(start.url)) return verdict;
    if (is_system_scheme_address(start.url)) {
        // A redirect to such a scheme does not count as the user's choice, even when a click began
        // the chain.
        const bool by_user = start.user_initiated && !start.redirected;
        verdict.outcome = by_user ? NavigationOutcome::OpenExternal : NavigationOutcome::Cancel;
        return verdict;
    }
    verdict.outcome = NavigationOutcome::Proceed;
    verdict.report_started = !start.redirected;
    return verdict;
}

NavigationVerdict start_top_level_navigation(const NavigationStart& start,
                                             const std::function<bool(std::string_view)>& hook) {
    // Set before the hook runs, so that an open_for_page call made inside it is judged by this
    // navigation's gesture too.
    const PageOpenScope scope({start.user_initiated, true});
    bool allowed = true;
    if (hook) {
        try {
            allowed = hook(start.url);
        } catch (...) {
            ORLUNE_LOG(Error, kTarget, "navigation handler threw; navigation to {} cancelled", start.url);
            // A hook that throws counts as a refusal.
            allowed = false;
        }
    }
    const NavigationVerdict verdict = decide_navigation(start, allowed);
    if (verdict.outcome == NavigationOutcome::OpenExternal) {
        if (auto opened = open_for_page(start.url); !opened)
            ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", start.url, opened.error().message);
    } else if (verdict.outcome == NavigationOutcome::Cancel && allowed && is_file_address(start.url)) {
        ORLUNE_LOG(Debug, kTarget, "{} not loaded: a file never replaces the page", start.url);
    } else if (verdict.outcome == NavigationOutcome::Cancel && allowed) {
        ORLUNE_LOG(Debug, kTarget, "{} not handed to the system: no user gesture led there", start.url);
    }
    return verdict;
}

bool may_reach_address(std::string_view from, std::string_view to, bool started_by_shell,
                       bool redirected) noexcept {
    // The scheme as the engine reads it: up to the first colon, in any case, after the blanks
    // an engine strips.
    while (!to.empty() && static_cast<unsigned char>(to.front()) <= 0x20) to.remove_prefix(1);
    const std::size_t colon = to.find(':');
    if (colon == std::string_view::npos || lower_text(to.substr(0, colon)) != config::kLocalScheme) return true;
    // Comes before the test of who started it: a redirect into the local origin is refused even to
    // the shell and to local pages.
    if (redirected) return false;
    return started_by_shell || classify_origin(from) == OriginClass::Local;
}

bool new_window_opens_externally(std::string_view url) noexcept {
    // Narrower than judge_page_open: schemes from the configuration do not open through a new
    // window.
    static const OpenerScope kSchemes = {"http://*", "https://*", "mailto:*", "tel:*"};
    return opener_scope_allows(kSchemes, url);
}

void open_new_window_request(std::string_view url, PageOpenOrigin origin) {
    if (!new_window_opens_externally(url)) {
        ORLUNE_LOG(Debug, kTarget, "new-window request for {} dropped", url);
        return;
    }
    // Web addresses need the gesture here too, though judge_page_open would admit some without it.
    if (!origin.user_gesture) {
        ORLUNE_LOG(Debug, kTarget, "new-window request for {} dropped: no user gesture asked for it", url);
        return;
    }
    // Carries the caller's origin on, so a "mailto:" link clicked in a frame is still refused
    // further down.
    const PageOpenScope scope(origin);
    if (auto opened = open_for_page(url); !opened)
        ORLUNE_LOG(Warn, kTarget, "Failed to open external URL {}: {}", url, opened.error().message);
}

} // namespace orlune::shell
