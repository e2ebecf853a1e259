// SPDX-License-Identifier: MIT
// The screen kit: what the local screens share (identity, timing, the logo). It never calls
// the shell; the screens load the bridge modules themselves when they need them.

/** The product's identity as the screens show it. */
export const AppInfo = Object.freeze({
  productName: "orlune",
  tagline: "Client visibility for marketing agencies",
});

/** Timing constants of the screens, in milliseconds. */
export const Timing = Object.freeze({
  autoRetryMs: 6000,
  retryCooldownMs: 1500,
});

const SIZE = "%SIZE%";

// Drawn once in a 32 × 32 box; only the outer size changes, so the picture scales as it is.
const LOGO_TEMPLATE =
  `<svg width="${SIZE}" height="${SIZE}" viewBox="0 0 32 32" fill="none" aria-hidden="true" ` +
  `focusable="false" xmlns="http://www.w3.org/2000/svg">` +
  `<rect width="32" height="32" rx="8" fill="#161618"/>` +
  `<path d="M16 5C9.373 5 4 10.373 4 17C4 21.5 6.5 25.4 10.2 27.5" stroke="#C9A84C" ` +
  `stroke-width="2.4" stroke-linecap="round"/>` +
  `<path d="M16 10C12.134 10 9 13.134 9 17C9 19.5 10.3 21.7 12.3 23" stroke="#7A6430" ` +
  `stroke-width="2.4" stroke-linecap="round"/>` +
  `<path d="M16 17L22 17" stroke="#C9A84C" stroke-width="2.4" stroke-linecap="round"/>` +
  `<circle cx="22" cy="17" r="2" fill="#C9A84C"/>` +
  `<path d="M16 5L22 5" stroke="#C9A84C" stroke-width="2.4" stroke-linecap="round"/>` +
  `</svg>`;

/** The logo picture as SVG markup, `size` pixels square. */
export function logoSvg(size = 40) {
  return LOGO_TEMPLATE.replaceAll(SIZE, String(size));
}

/** The logo lock-up (picture and word mark) as HTML; the word mark is 0.53 × `size`. */
export function renderLogo(size = 40) {
  const name = AppInfo.productName;
  // Math.round rounds halves up, which is the rounding the word-mark sizes are drawn for.
  const wordSize = Math.round(size * 0.53);
  return (
    `<span class="logo" role="img" aria-label="${name}">` +
    logoSvg(size) +
    `<span class="logo__word" style="--word-size: ${wordSize}px">` +
    `${name.slice(0, 3)}<span class="logo__accent">${name.slice(3)}</span>` +
    `</span></span>`
  );
}
