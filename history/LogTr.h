// The translate call as the event log and the dashboard use it: Italian text
// in, the text of the chosen language out (unchanged when it has none).
#ifndef KIV_LOGTR_H
#define KIV_LOGTR_H

#include <string>

namespace kiv {

std::string Tr(const char* italian);

}  // namespace kiv

#endif
