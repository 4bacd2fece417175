/*
 * Default user options and the engine factory that gives each new engine the board catalogue.
 */
#include "ProgramContext.h"

#include "TKivNetController.h"

namespace kiv {

TUsrOptions DefaultUsrOptions()
{
    TUsrOptions options;
    options.LoadFromText({});
    return options;
}

TEngineFactory DefaultEngineFactory(const TBoardsInfoFile& boards)
{
    // Boards is captured by reference, so the catalogue must outlive the factory.
    return [&boards](const SLinkParams& params) {
        auto engine = std::make_unique<TKivNetController>(params);
        engine->SetBoardCatalogue(&boards);
        return engine;
    };
}

}  // namespace kiv
