/*
 * Turns an exception, held directly or in an exception_ptr, into the error box, with a fixed text
 * for types not derived from std::exception.
 */
#include "Guarded.h"

#include "MessageSink.h"
#include "Orslocalize.h"

namespace kiv {

void ShowException(const std::exception& e) { ShowErrorBox(QString::fromUtf8(e.what())); }

void ShowUnknownException() { ShowErrorBox(_("Errore imprevisto")); }

void ShowException(const std::exception_ptr& error)
{
    if (!error)
        return;
    try {
        // Rethrowing is the way to recover the held exception's type and its message.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowUnknownException();
    }
}

}  // namespace kiv
