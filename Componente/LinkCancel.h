// The library's one connection can be told to give up: the exchange under
// way ends at its next read, later ones fail at once, and waits for a
// connection end early, until a time-out is set again (kciSetTxTimeout).
// It lets a caller that is closing stop at once instead of waiting out the
// retries of a controller that no longer answers.
#ifndef KIV_LINKCANCEL_H
#define KIV_LINKCANCEL_H

#include <atomic>

namespace kiv {

std::atomic<bool>& LinkCancelFlag();
inline bool LinkCancelled() { return LinkCancelFlag().load(std::memory_order_relaxed); }

}  // namespace kiv

#endif
