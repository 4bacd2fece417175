/*
 * Turns engine output into text for logs: raw answer bytes as spaced hexadecimal, and each
 * TEngineNotice as one English line chosen by its Kind and, for Relearn, by its Cause.
 */
#include "EngineRecords.h"

#include <cstdio>

namespace kiv {

std::string HexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 3);
    // Two hex digits and the terminating zero; a space goes before each byte but the first, so
    // {0x01, 0xA2} gives 01 A2 and no bytes give an empty string.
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
        // Value appears in the text only for PhaseLeft, TooManyDevices and UnitChanged; an
        // unlisted cause leaves this switch and ends in the empty string.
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
        case TRelearnCause::DuplicateSerial:
            return "learning the network again: two devices have one serial number";
        case TRelearnCause::UnitChanged:
            return "learning the network again: unit " + std::to_string(n.Value) +
                   " reports another serial number than the one learned";
        }
        break;
    case TEngineNotice::TooManyDevices:
        return "protocol error: the controller reports " + std::to_string(n.Value) +
               " devices, a network holds at most " + std::to_string(MaxDevices) + "; nothing was learned";
    case TEngineNotice::DuplicateSerial:
        return "protocol error: more than one device of the network has the serial number " +
               FormatSerialNumber(n.Serial) + "; the network is not taken, it is learned again";
    case TEngineNotice::CrossedAnswers:
        return "the controller answered with the answer meant for the request before; every record is read "
               "until two answers agree";
    }
    // Reached only for a Kind or Cause that no case names.
    return "";
}

}  // namespace kiv
