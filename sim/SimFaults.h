// Faults the simulator can put into its answers, set from the command line
// or the control channel. A fault is a mode and a few key=value settings:
//   drop | delay ms=N | corrupt | oldseq | othercode | split ms=N | reset
//   | silence secs=S | restart [secs=S] | repeat [ms=N] | badlength [by=N]
//   | crossed
//   count=N   how many answers it spoils (default 1, 0 = no limit)
//   after=N   let N matching answers through first
//   cmd=0xNN  only answers to this request code
//   prob=P    spoil a matching answer with probability P (default 1)
#ifndef KIVSIM_SIMFAULTS_H
#define KIVSIM_SIMFAULTS_H

#include <cstdint>
#include <string>

namespace kivsim {

enum class TFaultMode : uint8_t {
    None,
    Drop,       // no answer
    Delay,      // the answer, Ms later
    Corrupt,    // one byte of the frame changed
    OldSeq,     // the sequence bits of the request before
    OtherCode,  // another command code
    Split,      // the frame in two pieces, Ms apart
    Reset,      // the TCP connection reset instead of an answer
    Silence,    // no answer to anything for Seconds
    Restart,    // the controller restarts
    Repeat,     // the answer, and the same frame again at once (ms=0) or Ms later
    BadLength,  // the answer with By data bytes more (zeros) or fewer
    Crossed,    // the answer to the request before, with this request's sequence bits
};

struct TFaultSpec {
    TFaultMode Mode = TFaultMode::None;
    int Count = 1;       // 0: no limit
    int After = 0;
    int Cmd = -1;        // -1: any request
    double Prob = 1.0;
    int Ms = 0;          // delay, pause between the pieces of a split
    double Seconds = 0;  // silence; restart (0: the configured restart time)
    int By = -1;         // badlength: data bytes added (negative: taken away)
    // Running counts.
    int Seen = 0;
    int Fired = 0;

    bool UsedUp() const { return Count != 0 && Fired >= Count; }
};

const char* FaultModeName(TFaultMode mode);
// "MODE key=value ..." (words separated by blanks or commas); false with a reason.
bool ParseFault(const std::string& text, TFaultSpec& fault, std::string& error);
std::string FormatFault(const TFaultSpec& fault);

}  // namespace kivsim

#endif
