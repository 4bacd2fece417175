// The program's own version values, fixed at build time.
#ifndef KIV_VERSIONINFO_H
#define KIV_VERSIONINFO_H

#include <string>

namespace kiv {

// "ProductName", "FileVersion", "LegalCopyright", "CompanyName" (also
// "ProductVersion", "FileDescription", "InternalName"); empty for any other key.
std::string GetVersionValue(const std::string& key);
std::string FileVersionText();

}  // namespace kiv

#endif
