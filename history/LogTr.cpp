/*
 * Returns the given text unchanged, as a std::string.
 */
#include "LogTr.h"

namespace kiv {

std::string Tr(const char* italian)
{
    return italian;
}

}  // namespace kiv
