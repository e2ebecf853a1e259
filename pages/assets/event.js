// SPDX-License-Identifier: MIT
// The page-side event interface: listen to named events from the shell, stop listening, emit.

import { requireBridge } from "./core.js";

/**
 * Calls `handler({event, id, payload})` for each `event` sent to this page. Resolves with a
 * function that stops listening (and resolves once the shell has forgotten the listener).
 */
export async function listen(event, handler) {
  const shell = await requireBridge();
  const id = await shell.listen(event, handler);
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    await shell.unlisten(event, id);
  };
}

/** Like `listen`, but the handler runs for the first event only. */
export async function once(event, handler) {
  let unlisten = null;
  let fired = false;
  unlisten = await listen(event, (message) => {
    if (fired) return;
    fired = true;
    // The event may arrive before `listen` has resolved; then stop right after it does.
    if (unlisten) unlisten().catch(() => {});
    handler(message);
  });
  if (fired) await unlisten();
  return unlisten;
}

/** Sends `event` with `payload` to every listener of the application. */
export async function emit(event, payload) {
  const shell = await requireBridge();
  await shell.emit(event, payload);
}
