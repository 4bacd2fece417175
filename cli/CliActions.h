// kivnet-cli's side of the device actions: the texts the shared cores write,
// in the user's language, and the audit trail of every write to a controller.
#ifndef KIV_CLIACTIONS_H
#define KIV_CLIACTIONS_H

#include <string>
#include <vector>

#include "ActionText.h"
#include "NetData.h"

namespace kiv {

// English from the program's catalogue beside kivnet-cli (locale/en), or the
// Italian texts themselves when LC_ALL, LC_MESSAGES or LANG asks for Italian
// (or the catalogue is missing).
const TTranslate& CliTranslator();
// The same choice made from a language code ("it_IT.UTF-8", "en", "") and a
// catalogue folder; for tests.
TTranslate MakeCliTranslator(const std::string& language, const std::string& localeFolder);

// Appends one entry to the audit trail: the account running kivnet-cli, the
// controller, what was done and whether it worked. Never holds up the
// caller; at exit kivnet-cli waits a moment for the file and says once on
// standard error when it could not be written.
void AuditWrite(const TSerialNumber& controller, const char* action, bool ok,
                std::vector<std::string> details = {});

}  // namespace kiv

#endif
