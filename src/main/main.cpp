// SPDX-License-Identifier: MIT
#include "src/lib/lib.h"

int main() { return orlune::app::run(); }
