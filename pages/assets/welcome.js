// SPDX-License-Identifier: MIT
// The welcome screen: greets a new user with "Log in" and "Create account"; a returning user
// is handed straight on to the login without the screen being shown.

import { AppInfo, renderLogo } from "./config.js";

const RETURNING_KEY = "orlune.returning";

// Storage may be unavailable (blocked, or a private context): that reads as a new user.
function isReturning() {
  try {
    return window.localStorage.getItem(RETURNING_KEY) === "1";
  } catch {
    return false;
  }
}

function markReturning() {
  try {
    window.localStorage.setItem(RETURNING_KEY, "1");
  } catch {
    // A lost flag only means the screen is shown once more.
  }
}

// The command API, or null when it cannot be loaded or the shell's bridge is missing.
async function loadCommands() {
  try {
    const core = await import("./core.js");
    return core.isAvailable() ? core : null;
  } catch {
    return null;
  }
}

async function choose(target) {
  markReturning();
  const commands = await loadCommands();
  if (!commands) return;
  await commands.invoke("open_auth", { target });
}

async function start() {
  const brand = document.getElementById("brand");
  if (brand) brand.innerHTML = renderLogo(48);
  const subtitle = document.getElementById("subtitle");
  if (subtitle) subtitle.textContent = AppInfo.tagline;

  const commands = await loadCommands();
  if (commands && isReturning()) {
    await commands.invoke("open_auth", { target: "login" });
    return;
  }

  document.getElementById("welcome")?.removeAttribute("hidden");
  document.getElementById("login")?.addEventListener("click", () => choose("login"));
  document.getElementById("signup")?.addEventListener("click", () => choose("signup"));
}

start();
