// SPDX-License-Identifier: MIT
// (to be written with the shell)
