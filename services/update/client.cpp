// SPDX-License-Identifier: MIT
#include "services/update/client.h"

#include "base/log.h"
#include "services/update/json_document.h"
#include "services/update/manifest.h"
#include "services/update/update_log.h"
#include "services/update/url_check.h"

namespace orlune::update {

namespace {

// Asks the configured endpoints in order for a release manifest and, when it names a newer
// version, fetches the matching package into memory. `create` validates the settings and the
// current version, `check` returns an `AvailableUpdate`, and `download` takes that value. A failed
// request, an unsuccessful status or an unusable manifest moves on to the next endpoint. Both
// `check` and `download` are const and store no result in the client, so the caller carries the
// update from one to the other.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that contains the placeholder is not
    // expanded again. `from` must not be empty, or the loop would find a match at every position
    // and never end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Matches the exact lower-case names that `installer_kind_name` gives, so the two must be changed
// together.
std::optional<InstallerKind> parse_installer_kind(std::string_view text) noexcept {
    if (text == "deb")
        return InstallerKind::Deb;
    if (text == "rpm")
        return InstallerKind::Rpm;
    if (text == "appimage")
        return InstallerKind::AppImage;
    if (text == "msi")
        return InstallerKind::Msi;
    if (text == "nsis")
        return InstallerKind::Nsis;
    return std::nullopt;
}

std::string_view installer_kind_name(InstallerKind kind) noexcept {
    switch (kind) {
    case InstallerKind::Deb:
        return "deb";
    case InstallerKind::Rpm:
        return "rpm";
    case InstallerKind::AppImage:
        return "appimage";
    case InstallerKind::Msi:
        return "msi";
    case InstallerKind::Nsis:
        return "nsis";
    }
    // Reached only by a value outside the enumerators; a new kind needs its own case above.
    return "unknown";
}

std::string fill_endpoint_template(std::string_view endpoint, const BuildFacts& facts) {
    const std::string version = encode_version_for_url(facts.current_version);
    const std::string_view bundle =
        facts.installer_kind ? installer_kind_name(*facts.installer_kind) : "unknown";
    std::string url(endpoint);
    // Each placeholder is accepted percent-encoded as well as plain, since an endpoint may already
    // have been through a URL encoder. With `os_name` "linux" and `arch_name` "x86_64",
    // "/%7B%7Btarget%7D%7D/{{arch}}" becomes "/linux/x86_64".
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", facts.os_name);
    replace_all(url, "%7B%7Barch%7D%7D", facts.arch_name);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", facts.os_name);
    replace_all(url, "{{arch}}", facts.arch_name);
    replace_all(url, "{{bundle_type}}", bundle);
    return url;
}

Result<UpdateClient> UpdateClient::create(UpdaterSettings settings, BuildFacts facts) {
    if (settings.endpoints.empty())
        return fail("Updater does not have any endpoints set.");
    // Parsed once here, so a malformed version fails at creation and `check` can compare without
    // parsing it again.
    ORLUNE_TRY(Version current, parse_version(facts.current_version));
    ORLUNE_TRY(HttpClient http,
               HttpClient::create(HttpSettings{
                   .user_agent = fmt::format("orlune-updater/{}", facts.current_version),
                   .extra_ca_file = settings.extra_ca_file,
                   .headers = settings.headers,
                   .limits = settings.limits,
               }));
    return UpdateClient(std::move(settings), std::move(facts), std::move(current), std::move(http));
}

Result<std::optional<AvailableUpdate>> UpdateClient::check() const {
    // Holds the latest request or manifest error. A bad status is only logged and leaves it
    // unchanged, so when every endpoint answers 500 the general message below is returned.
    std::optional<Error> remembered;
    std::optional<ReleaseManifest> release;
    nlohmann::json raw;

    for (const std::string& endpoint : m_settings.endpoints) {
        ORLUNE_TRY(const std::string url,
                   parse_absolute_url(fill_endpoint_template(endpoint, m_facts)));
        ORLUNE_LOG(Debug, kUpdateTarget, "checking for updates {}", url);

        auto response = m_http.get(url, "application/json");
        if (!response) {
            ORLUNE_LOG(Error, kUpdateTarget, "failed to check for updates: {}",
                       response.error().message);
            remembered = std::move(response).error();
            continue;
        }
        const long status = response->head.status;
        // No content means no update: the loop ends here, later endpoints are not asked and an
        // earlier endpoint's error is not reported.
        if (status == 204) {
            ORLUNE_LOG(Debug, kUpdateTarget, "update endpoint returned 204 No Content");
            return std::optional<AvailableUpdate>{};
        }
        if (status < 200 || status > 299) {
            ORLUNE_LOG(Error, kUpdateTarget,
                       "update endpoint did not respond with a successful status code");
            continue;
        }
        auto document = read_json(response->body);
        if (!document)
            return fail("error decoding response body: {}", document.error().message);
        ORLUNE_LOG(Debug, kUpdateTarget, "update response: {}", render_json_debug(document->value));
        auto parsed = parse_manifest(*document);
        if (!parsed) {
            ORLUNE_LOG(Error, kUpdateTarget, "failed to deserialize update response: {}",
                       parsed.error().message);
            remembered = std::move(parsed).error();
            continue;
        }
        ORLUNE_LOG(Debug, kUpdateTarget, "parsed release response {}",
                   render_manifest_debug(*parsed));
        // A usable manifest cancels the errors of the endpoints before it; otherwise the test
        // after the loop would report them despite the success.
        remembered.reset();
        release = std::move(*parsed);
        raw = std::move(document->value);
        break;
    }

    if (remembered)
        return Unexpected{std::move(*remembered)};
    if (!release)
        return fail("Could not fetch a valid release JSON from the remote");
    // An equal or older release is no update: 1.4.0 against 1.4.0 compares as 0 and returns empty.
    // This comes before the package choice, so such a release need not offer a package for this
    // platform.
    if (compare_versions(release->version, m_current) <= 0)
        return std::optional<AvailableUpdate>{};

    // An unknown installer kind is passed on as absent here, whereas the endpoint template spells
    // it "unknown".
    const std::optional<std::string_view> installer =
        m_facts.installer_kind
            ? std::optional<std::string_view>(installer_kind_name(*m_facts.installer_kind))
            : std::nullopt;
    ORLUNE_TRY(
        ChosenPackage package,
        choose_package(*release, platform_keys(m_facts.os_name, m_facts.arch_name, installer)));
    // The package address comes from the manifest, not from the settings, so its scheme is checked
    // separately from the endpoint's. The comparison is case-sensitive.
    if (!package.entry.url.starts_with("https:"))
        return fail("refusing the package URL `{}`: packages are only downloaded over https",
                    package.entry.url);
    return std::optional<AvailableUpdate>{AvailableUpdate{
        .version = release->version.to_string(),
        .current_version = m_current.to_string(),
        .pub_date = release->pub_date,
        .notes = release->notes,
        .download_url = std::move(package.entry.url),
        .signature = std::move(package.entry.signature),
        .platform_key = std::move(package.platform_key),
        .raw_manifest = std::move(raw),
        .app_name = m_facts.app_name,
        .settings = m_settings,
        .process_args = m_facts.process_args,
    }};
}

Result<ByteBuffer> UpdateClient::download(const AvailableUpdate& update,
                                          const ProgressCallback& on_progress,
                                          const std::function<void()>& on_finish) const {
    ByteBuffer package;
    // Shared by the two callbacks below: the first stores the announced length, the second passes
    // it to the progress callback. It stays empty when the server gives no length.
    std::optional<std::uint64_t> total;
    auto head = m_http.get_streamed(
        update.download_url, "application/octet-stream",
        [&](const ResponseHead& head) -> Result<void> {
            if (head.status < 200 || head.status > 299)
                return fail("`Download request failed with status: {}`", status_text(head));
            total = head.content_length;
            // One allocation when the size is known, so the package is held only once.
            if (total)
                return package.reserve(static_cast<std::size_t>(*total));
            return {};
        },
        [&](std::span<const char> piece) -> Result<void> {
            // Appending still grows the buffer when no length was announced or more bytes arrive
            // than were. The progress callback gets the size of this piece, not a running sum.
            ORLUNE_TRY_VOID(package.append(piece));
            if (on_progress)
                on_progress(piece.size(), total);
            return {};
        });
    if (!head)
        return Unexpected{std::move(head).error()};
    package.shrink_to_fit();
    // Called only after a successful transfer; a failed one returns above, and the partly filled
    // buffer is released.
    if (on_finish)
        on_finish();
    return package;
}

} // namespace orlune::update
