// The file readers that take bytes from disk: configuration files of every
// layout, the board catalogue and its pictures. The first byte picks one.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "BmpImage.h"
#include "ConfigFile.h"
#include "TBoardsInfoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::span<const uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        auto cfg = std::make_unique<kiv::TNetConfig>();
        kiv::SetDefaults(*cfg);
        kiv::TConfigLayout layout{};
        if (kiv::LoadConfigBytes(bytes, *cfg, &layout))
            (void)kiv::SaveConfigBytes(*cfg);
        break;
    }
    case 1: {
        kiv::TBoardsInfoFile boards;
        if (boards.LoadFromBytes(bytes)) {
            std::vector<uint8_t> picture;
            for (const auto& [code, record] : boards.Boards) {
                (void)boards.TypeName(code);
                (void)boards.LoadPicture(code, picture);
            }
        }
        break;
    }
    default: {
        kiv::TBmpImage image;
        (void)kiv::DecodeBmp(bytes, image);
        break;
    }
    }
    return 0;
}
