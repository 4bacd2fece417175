// Configurations as text: any text either is refused or reads as a
// configuration whose export reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ConfigJson.h"
#include "TBoardsInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto cfg = std::make_unique<kiv::TNetConfig>();
    std::string error;
    if (!kiv::ImportConfigJson(text, *cfg, error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    static const kiv::TBoardsInfoFile boards;
    auto back = std::make_unique<kiv::TNetConfig>();
    if (!kiv::ImportConfigJson(kiv::ExportConfigJson(*cfg, boards), *back, error) ||
        std::memcmp(cfg.get(), back.get(), sizeof *cfg) != 0)
        std::abort();
    return 0;
}
