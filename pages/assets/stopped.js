// SPDX-License-Identifier: MIT
// The stopped screen: shown in place of a page whose web process failed again and again. Its
// "Reload" button goes back to the page, whose address the shell gives in the "address" query
// parameter; only a web address or one of the local screens is followed.

import { AppInfo, renderLogo } from "./config.js";

document.title = `${AppInfo.productName} — Stopped`;

const brand = document.getElementById("brand");
if (brand) brand.innerHTML = renderLogo(28);

/** The address to go back to, or null when there is none worth loading. */
export function returnAddress(search, here) {
  const given = new URLSearchParams(search).get("address");
  if (!given) return null;
  let target;
  try {
    target = new URL(given);
  } catch {
    return null;
  }
  // The local origin's scheme is not a special one, so its origin reads "null": compare its parts.
  const page = new URL(here);
  const local = target.protocol === page.protocol && target.host === page.host && target.host !== "";
  if (!local && target.protocol !== "https:" && target.protocol !== "http:") return null;
  return target.href;
}

const button = document.getElementById("reload");
const target = returnAddress(location.search, location.href);
if (button) {
  button.addEventListener("click", () => {
    button.disabled = true;
    // The window's navigation rules still decide; an address they refuse leaves this screen.
    if (target) location.replace(target);
    else location.reload();
    setTimeout(() => { button.disabled = false; }, 1000);
  });
}
