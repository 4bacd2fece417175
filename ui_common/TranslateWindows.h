// The language walk over the open windows: every TTranslatable window the
// application holds, and every translatable frame inside it.
#ifndef KIV_TRANSLATEWINDOWS_H
#define KIV_TRANSLATEWINDOWS_H

namespace kiv {

// Translates every window the application owns. Call once after all windows
// are created.
void TranslateAll();
// Selects the stored language again and re-translates every window live.
void RetranslateAll();

}  // namespace kiv

#endif
