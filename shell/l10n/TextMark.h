// Marks an Italian text for the message catalogues without translating it,
// for tables in Qt-free code; the window shows the entry through kiv::_.
#ifndef KIV_TEXTMARK_H
#define KIV_TEXTMARK_H

namespace kiv {

constexpr const char *N_(const char *text)
{
    return text;
}

}  // namespace kiv

#endif
