// Reading the connection record: texts stop at a zero byte or at their width.
#ifndef KIV_LINKPARAMS_H
#define KIV_LINKPARAMS_H

#include <cstring>
#include <string>

#include "kci.h"

namespace kiv {

inline std::string FieldText(const char* field, size_t width)
{
    const void* zero = std::memchr(field, 0, width);
    return std::string(field, zero ? static_cast<const char*>(zero) - field : width);
}

inline std::string HostNameOf(const SLinkParams& p) { return FieldText(p.HostName, sizeof p.HostName); }
inline std::string PhoneNumberOf(const SLinkParams& p) { return FieldText(p.PhoneNumber, sizeof p.PhoneNumber); }
inline std::string InitStringOf(const SLinkParams& p) { return FieldText(p.InitString, sizeof p.InitString); }

// Frame mode: bits 0 to 2 of Flags.
inline int FrameMode(uint8_t flags) { return flags & 7; }

}  // namespace kiv

#endif
