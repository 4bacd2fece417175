// The PC configuration reader: enciphered file bytes (first byte even) or
// the INI text they decipher to (odd). What is read, written and read again
// must give the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "TPcConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // A path that does not exist: loading only sets the defaults.
    static kiv::TPcConfig config("/nonexistent/kiv-fuzz.cfg", kiv::DefaultCipherConstants());
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    if (data[0] % 2 == 0)
        config.SetFromText(config.DecodeFile(bytes));
    else
        config.SetFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    kiv::TPcConfig again = config;
    again.SetFromText(again.DecodeFile(config.EncodeFile()));
    if (!(again == config))
        std::abort();
    return 0;
}
