// SPDX-License-Identifier: MIT
#include "src/app/app.h"

int main(int argc, char** argv) { return orlune::app::run({argv, argv + argc}); }
