// SPDX-License-Identifier: MIT
// The offline screen: retries "retry_connection" on its own every few seconds, with a visible
// countdown, and on the user's click; one retry at a time.

import { AppInfo, Timing, renderLogo } from "./config.js";

document.title = `${AppInfo.productName} — Offline`;

const brand = document.getElementById("brand");
if (brand) brand.innerHTML = renderLogo(28);

const button = document.getElementById("retry");
const hint = document.getElementById("autohint");

const period = Math.max(1, Math.round(Timing.autoRetryMs / 1000));
let counter = period;
// Set from the start of a retry until its cool-down has ended.
let inFlight = false;

function setButton(busy) {
  if (!button) return;
  button.disabled = busy;
  button.textContent = busy ? "Reconnecting…" : "Try again";
}

async function retry() {
  if (inFlight) return;
  inFlight = true;
  setButton(true);
  try {
    const { invoke } = await import("./core.js");
    await invoke("retry_connection");
  } catch (error) {
    console.error("[offline] retry_connection failed", error);
  }
  setTimeout(() => {
    inFlight = false;
    setButton(false);
  }, Timing.retryCooldownMs);
}

if (button) button.addEventListener("click", () => void retry());

// Shows counter values period…0; the retry starts on the tick that shows 0, so retries come
// `period` seconds after load and every `period` + 1 seconds after that.
function tick() {
  if (hint) hint.textContent = `Retrying automatically in ${counter}s…`;
  if (counter <= 0) {
    counter = period;
    void retry();
  } else {
    counter -= 1;
  }
}

tick();
setInterval(tick, 1000);
