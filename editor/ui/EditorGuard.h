// Slot bodies of the editor's windows run inside Guarded: an exception
// becomes the error box instead of reaching the event loop.
#ifndef KIV_EDITORGUARD_H
#define KIV_EDITORGUARD_H

#include <exception>
#include <utility>

#include "MessageSink.h"
#include "Orslocalize.h"

namespace kiv::editor {

template <class F>
void Guarded(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowErrorBox(_("Errore imprevisto"));
    }
}

// A slot for connect(): the member function of obj, run inside Guarded.
template <class T, class... Args>
auto GuardedSlot(T* obj, void (T::*handler)(Args...))
{
    return [obj, handler](Args... args) { Guarded([&] { (obj->*handler)(args...); }); };
}

}  // namespace kiv::editor

#endif
