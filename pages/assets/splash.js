// SPDX-License-Identifier: MIT
// The splash screen: brand, tagline, spinner and one status line that the shell may update
// with "splash:status" events.

import { AppInfo, renderLogo } from "./config.js";

const brand = document.getElementById("brand");
if (brand) brand.innerHTML = renderLogo(40);

const tagline = document.getElementById("tagline");
if (tagline) tagline.textContent = AppInfo.tagline;

async function followStatus() {
  const { listen } = await import("./event.js");
  await listen("splash:status", (message) => {
    const status = document.getElementById("status");
    // Only strings are status texts, and they are text, never markup.
    if (status && typeof message?.payload === "string") status.textContent = message.payload;
  });
}

// Without the shell's event interface the splash simply keeps "Starting…".
followStatus().catch(() => {});
