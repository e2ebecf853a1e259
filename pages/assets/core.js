// SPDX-License-Identifier: MIT
// The page-side half of the command bridge: a thin wrapper over the global that the shell
// injects into every top-level document. When the global is missing (a page opened outside
// the shell, or in a frame), every call rejects, so the screens can take their
// "bridge unavailable" paths.

const UNAVAILABLE = "orlune bridge unavailable";

/** The shell's bridge object, or null when the page runs without it. */
export function bridge() {
  const candidate = globalThis.__ORLUNE_BRIDGE__;
  return candidate && typeof candidate.invoke === "function" ? candidate : null;
}

/** True when the shell's bridge is present in this document. */
export function isAvailable() {
  return bridge() !== null;
}

/**
 * Invokes the native command `cmd` with the argument record `args`. Resolves with the
 * command's result; rejects with the error text (a plain string).
 */
export async function invoke(cmd, args = {}) {
  const shell = bridge();
  if (shell === null) throw UNAVAILABLE;
  return shell.invoke(cmd, args);
}

/** The bridge, or a rejection when it is missing; for the event module. */
export async function requireBridge() {
  const shell = bridge();
  if (shell === null) throw UNAVAILABLE;
  return shell;
}
