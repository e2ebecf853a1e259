// SPDX-License-Identifier: MIT
#include "src/lib/lib.h"

// Copies the arguments, program path first, and returns run's exit code.
int main(int argc, char** argv) { return orlune::app::run({argv, argv + argc}); }
