// SPDX-License-Identifier: MIT
#include "src/spelling/spelling.h"

#include <gtest/gtest.h>

namespace orlune::spelling {
namespace {

TEST(Spelling, languages_come_from_the_locale_best_first) {
    using List = std::vector<std::string>;
    const struct {
        LocaleSettings locale;
        List expected;
    } cases[] = {
        {{"", "", "", "en_US.UTF-8"}, {"en_US"}},
        {{"", "", "", "de_DE.UTF-8@euro"}, {"de_DE"}},
        {{"", "", "", "sr_RS@latin"}, {"sr_RS"}},
        {{"", "", "", "es_419.UTF-8"}, {"es_419"}},
        {{"", "", "", "fr"}, {"fr"}},
        // LC_ALL wins over LC_MESSAGES, which wins over LANG.
        {{"", "pt_BR.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8"}, {"pt_BR"}},
        {{"", "", "de_DE.UTF-8", "en_GB.UTF-8"}, {"de_DE"}},
        // LANGUAGE's list comes first, without repeats, then the locale's own language.
        {{"de_CH:de:en", "", "", "de_DE.UTF-8"}, {"de_CH", "de", "en", "de_DE"}},
        {{"fr:fr_FR:fr", "", "", "fr_FR.UTF-8"}, {"fr", "fr_FR"}},
        {{"::nl_NL.UTF-8:", "", "", "nl_NL.UTF-8"}, {"nl_NL"}},
        // As for messages, LANGUAGE counts only when the locale names a language.
        {{"de:fr", "", "", "C.UTF-8"}, {"en_US"}},
        {{"de:fr", "", "", ""}, {"en_US"}},
        // No language at all: the program's own.
        {{"", "", "", ""}, {"en_US"}},
        {{"", "", "", "C"}, {"en_US"}},
        {{"", "POSIX", "", "de_DE.UTF-8"}, {"en_US"}},
        // What is no language name is skipped.
        {{"x:en_us:../../etc:de", "", "", "en_US.UTF-8"}, {"de", "en_US"}},
        {{"", "", "", "/usr/share/evil"}, {"en_US"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languages_from_locale(c.locale), c.expected)
            << c.locale.language << "|" << c.locale.lc_all << "|" << c.locale.lc_messages << "|"
            << c.locale.lang;
}

} // namespace
} // namespace orlune::spelling
