// SPDX-License-Identifier: MIT
// libFuzzer target for the window-state loader: parse any bytes; an accepted table must come
// back unchanged from its written form, and writing it again must give the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "services/window_state/state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orlune::window_state;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto table = parse_table(input);
    if (!table) {
        if (table.error().message.empty()) {
            std::fputs("a refusal without a reason\n", stderr);
            std::abort();
        }
        return 0;
    }
    const std::string written = serialize_table(*table);
    const auto again = parse_table(written);
    if (!again || *again != *table || serialize_table(*again) != written) {
        std::fprintf(stderr, "the written form does not read back\n%s\n", written.c_str());
        std::abort();
    }
    return 0;
}
