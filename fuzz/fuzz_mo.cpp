// The message catalogue reader on arbitrary bytes: a .mo file beside the
// program can be replaced by anyone who can write there.
#include "TMoCatalogue.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    kiv::TMoCatalogue catalogue;
    std::string error;
    if (catalogue.Parse(bytes, &error)) {
        // Whatever was read must be findable again and usable as a text.
        catalogue.Find(bytes.substr(0, 16));
        catalogue.Find("Connetti");
    } else if (error.empty() || !catalogue.Empty()) {
        __builtin_trap();
    }
    return 0;
}
