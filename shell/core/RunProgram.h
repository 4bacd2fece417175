// Starting a service program and waiting for it.
#ifndef KIV_RUNPROGRAM_H
#define KIV_RUNPROGRAM_H

#include <QStringList>
#include <cstdint>

namespace kiv {

constexpr uint32_t NoExitCode = 0xFFFFFFFF;
// How long a started program may take to come up.
constexpr int ProgramStartTimeoutMs = 4000;

// argv[0] is the program, the rest its arguments; no shell is involved, so
// nothing in the arguments is interpreted. The program shares our standard
// streams. Without wait: true when it started. With wait: true once it has
// ended normally, with exitCode its own; events keep being processed
// (except user input) so the windows stay painted meanwhile. exitCode stays
// NoExitCode when the program could not start or did not end normally;
// started (when given) tells the two apart.
bool RunProgram(const QStringList& argv, bool wait, uint32_t& exitCode, bool* started = nullptr);

}  // namespace kiv

#endif
