// SPDX-License-Identifier: MIT
#include "services/update/release_comment.h"

#include "base/url.h"

namespace orlune::update {

namespace {

void set_once(std::optional<std::string>& field, bool& repeated, std::string_view value) {
    if (field)
        repeated = true;
    field = std::string(value);
}

} // namespace

ReleaseComment parse_release_comment(std::string_view trusted_comment) {
    ReleaseComment comment;
    bool file_repeated = false;
    bool version_repeated = false;
    while (true) {
        const std::size_t tab = trusted_comment.find('\t');
        const std::string_view field = trusted_comment.substr(0, tab);
        if (field.starts_with("file:"))
            set_once(comment.file, file_repeated, field.substr(5));
        else if (field.starts_with("version:"))
            set_once(comment.version, version_repeated, field.substr(8));
        if (tab == std::string_view::npos)
            break;
        trusted_comment.remove_prefix(tab + 1);
    }
    // Two values for one field: neither can be trusted to be the one meant.
    if (file_repeated)
        comment.file.reset();
    if (version_repeated)
        comment.version.reset();
    return comment;
}

std::optional<std::string> package_file_name(std::string_view address) {
    const auto url = url::Url::parse(address);
    if (!url)
        return std::nullopt;
    const std::string_view path = url->pathname();
    const std::size_t slash = path.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (segment.empty())
        return std::nullopt;
    return url::percent_decode(segment);
}

Result<void> check_release_comment(std::string_view trusted_comment, const Version& release,
                                   const Version& current, std::string_view download_url) {
    const ReleaseComment comment = parse_release_comment(trusted_comment);
    if (!comment.version || !comment.file)
        return fail("the package's signature does not name its {}: only packages signed by "
                    "the release command (its trusted comment holds `file:` and `version:`) "
                    "are installed",
                    !comment.version && !comment.file ? "file and version"
                    : !comment.version                ? "version"
                                                      : "file");
    const auto signed_version = parse_version(*comment.version);
    if (!signed_version || compare_versions(*signed_version, release) != 0)
        return fail("the package was signed as version {} but the release manifest offers {}: "
                    "refusing a package of another release",
                    *comment.version, release.to_string());
    if (compare_versions(*signed_version, current) <= 0)
        return fail("the package was signed as version {}, which is not newer than the running "
                    "{}",
                    signed_version->to_string(), current.to_string());
    const auto name = package_file_name(download_url);
    if (!name || *name != *comment.file)
        return fail("the package was signed as `{}` but the release manifest's address names "
                    "`{}`: refusing a package of another platform or release",
                    *comment.file, name.value_or(std::string(download_url)));
    return {};
}

} // namespace orlune::update
