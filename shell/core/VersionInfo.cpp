/*
 * Answers version keys from a fixed table of build-time values.
 */
#include "VersionInfo.h"

#include <array>
#include <utility>

#include "VersionConstants.h"

namespace kiv {

std::string GetVersionValue(const std::string& key)
{
    // ProductVersion gives the same text as FileVersion.
    static const std::array<std::pair<const char*, const char*>, 7> Values{{
        {"ProductName", KIV_PRODUCT_NAME},
        {"FileVersion", KIV_FILE_VERSION},
        {"ProductVersion", KIV_FILE_VERSION},
        {"LegalCopyright", KIV_LEGAL_COPYRIGHT},
        {"CompanyName", KIV_COMPANY_NAME},
        {"FileDescription", "KivNet Controller"},
        {"InternalName", "KivNetController"},
    }};
    // Linear scan with an exact, case-sensitive match; the first equal key wins.
    for (const auto& [k, v] : Values)
        if (key == k)
            return v;
    return {};
}

std::string FileVersionText() { return GetVersionValue("FileVersion"); }

}  // namespace kiv
