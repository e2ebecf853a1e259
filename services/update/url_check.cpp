// SPDX-License-Identifier: MIT
#include "services/update/url_check.h"

#include "base/url.h"

namespace orlune::update {

// Returns the parser's normalised form rather than the input text, and passes on its failure.
Result<std::string> parse_absolute_url(std::string_view text) {
    ORLUNE_TRY(const url::Url parsed, url::Url::parse(text));
    return parsed.href();
}

} // namespace orlune::update
