// SPDX-License-Identifier: MIT
// The languages fields are spell-checked in: the user's, from the locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orlune::spelling {

/// The locale settings the languages come from, as the environment gives them (empty: unset).
struct LocaleSettings {
    std::string language;    ///< LANGUAGE: "de_DE:fr:en", in order of preference
    std::string lc_all;      ///< LC_ALL
    std::string lc_messages; ///< LC_MESSAGES
    std::string lang;        ///< LANG
};

/// The spell-checking languages ("de_DE", "fr") for `locale`, best first, without repeats:
/// LANGUAGE's list (which, as for messages, counts only when the locale is not "C" or "POSIX"),
/// then the messages locale (LC_ALL, else LC_MESSAGES, else LANG), each without its code set and
/// modifier ("de_DE.UTF-8@euro" -> "de_DE"). "C" and "POSIX" (with any code set) name no
/// language; a locale that names none gives "en_US", the language the program's own texts are in.
std::vector<std::string> languages_from_locale(const LocaleSettings& locale);

/// The process's locale settings, from its environment.
LocaleSettings locale_from_environment();

} // namespace orlune::spelling
