// SPDX-License-Identifier: MIT
// Which service operations pages may ask for over the command bridge. The program's own
// commands are not listed: every page may call them.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace orlune::config {

/// The class of the page that sends a request: the program's own local pages, or any other
/// address (the web application above all).
enum class PageOrigin { Local, Remote };

/// The windows whose local pages are granted the operations of the table.
inline constexpr std::array<std::string_view, 2> kGrantedWindows = {"main", "splashscreen"};

/// Every granted service operation, by the name the shell gives it (102 in all).
std::span<const std::string_view> granted_operations() noexcept;

/// True when a page of `origin` in the window labelled `window_label` may call `operation`:
/// only local pages, only in the windows "main" and "splashscreen", only the operations of
/// the table. Nothing is granted to the web application.
bool is_granted(std::string_view operation, PageOrigin origin,
                std::string_view window_label) noexcept;

/// True for every operation the grant table names, whoever it is granted to. A page the table
/// does not grant such an operation is refused it, whether or not the shell implements it.
bool is_listed(std::string_view operation) noexcept;

/// The addresses the opener accepts from pages: any mail, telephone and web address.
inline constexpr std::array<std::string_view, 4> kOpenerScope = {"mailto:*", "tel:*", "http://*",
                                                                 "https://*"};

} // namespace orlune::config
