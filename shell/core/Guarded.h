// What a slot does with an exception instead of letting it reach the event
// loop: the error box. Widget-free, so every window room and the worker
// helper of ui_common share it.
#ifndef KIV_GUARDED_H
#define KIV_GUARDED_H

#include <exception>
#include <utility>

namespace kiv {

// The error box with the exception's message (or "Errore imprevisto").
void ShowException(const std::exception& e);
void ShowUnknownException();
// Shows what error holds; nothing when it is empty.
void ShowException(const std::exception_ptr& error);

// Runs f; any exception is shown with the error box. For slot bodies.
template <class F>
void Guarded(F&& f)
{
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowUnknownException();
    }
}

// A slot for connect(): the member function of obj, run inside Guarded.
template <class T, class... Args>
auto GuardedSlot(T* obj, void (T::*handler)(Args...))
{
    return [obj, handler](Args... args) { Guarded([&] { (obj->*handler)(args...); }); };
}

}  // namespace kiv

#endif
