// The relayed board's side of the simulator: its answer to a request that
// the controller passes on while it relays the link.
#ifndef KIV_SIMRELAYEDBOARD_H
#define KIV_SIMRELAYEDBOARD_H

#include <optional>
#include <string>

#include "NetData.h"
#include "kci.h"

namespace kivsim {

// The answer of the board entry to request, or none when the board does not
// know the request (the caller then echoes it). outcome says what happened.
std::optional<SLinkMsg> RelayedBoardAnswer(const kiv::TDeviceEntry& board, const SLinkMsg& request,
                                           std::string& outcome);

}  // namespace kivsim

#endif
