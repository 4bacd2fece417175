#include "EngineRecords.h"

#include <cstdio>

namespace kiv {

std::string HexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

std::string NoticeText(const TEngineNotice& n)
{
    switch (n.Kind) {
    case TEngineNotice::Relearn:
        switch (n.Cause) {
        case TRelearnCause::PhaseLeft:
            return "learning the network again: the controller left the watching phase (phase " +
                   std::to_string(n.Value) + ")";
        case TRelearnCause::WatchFailures:
            return "learning the network again: watch requests kept failing";
        case TRelearnCause::StatusLost:
            return "learning the network again: the controller's status went unanswered";
        case TRelearnCause::LearnStopped:
            return "learning stopped on a read without answer; it resumes where it stopped";
        case TRelearnCause::TooManyDevices:
            return "learning the network again: the controller reported " + std::to_string(n.Value) + " devices";
        }
        break;
    case TEngineNotice::TooManyDevices:
        return "protocol error: the controller reports " + std::to_string(n.Value) +
               " devices, a network holds at most " + std::to_string(MaxDevices) + "; nothing was learned";
    case TEngineNotice::DuplicateSerial:
        return "warning: more than one device of the network has the serial number " + FormatSerialNumber(n.Serial);
    }
    return "";
}

}  // namespace kiv
