// The user options reader and writer (first byte even) and the security
// settings reader (odd). Options written into a text must read back the
// same, and writing them again must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SecuritySettings.h"
#include "TUsrOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        kiv::TUsrOptions options;
        options.LoadFromText(text);
        const std::string saved = options.SaveToText(text);
        kiv::TUsrOptions again;
        again.LoadFromText(saved);
        if (!(again == options) || options.SaveToText(saved) != saved)
            std::abort();
    } else {
        (void)kiv::ParseSecuritySettings(text);
    }
    return 0;
}
