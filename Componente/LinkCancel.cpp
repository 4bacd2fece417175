/*
 * One process-wide cancel flag, false until set, shared by every caller.
 */
#include "LinkCancel.h"

namespace kiv {

std::atomic<bool>& LinkCancelFlag()
{
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace kiv
