/*
 * Builds the relayed board's identity answer from its device entry; any other request, or one with
 * data, gets no answer, and Execute then echoes it.
 */
#include "SimRelayedBoard.h"

#include <cstring>

#include "LittleEndian.h"
#include "RelayedBoardProtocol.h"

namespace kivsim {

using namespace kiv;

std::optional<SLinkMsg> RelayedBoardAnswer(const TDeviceEntry& board, const SLinkMsg& request, std::string& outcome)
{
    if (request.Cmd != BoardIdentify || request.Len != 0)
        return std::nullopt;
    SLinkMsg a{};
    a.Cmd = BoardIdentify;
    a.Len = BoardIdentitySize;
    a.Data[0] = board.BoardType;
    // The fields sit at fixed offsets: type at 0, serial from 1, name from 8, and firmware as
    // 32-bit little-endian at 19.
    std::memcpy(a.Data + 1, &board.SerialNumber, sizeof board.SerialNumber);
    std::memcpy(a.Data + 8, board.Name, sizeof board.Name);
    PutLe32(a.Data + 19, SimBoardFirmware);
    outcome = "relayed to " + FormatSerialNumber(board.SerialNumber) + ": identity";
    return a;
}

}  // namespace kivsim
