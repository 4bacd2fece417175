// Orslocalize: the program's languages. Every Italian text the program shows
// goes through kiv::_; the chosen language is kept in the user's settings and
// every window is re-translated at once when it changes.
//
// How a window takes part (the window authors' side):
//  - Texts of a Designer form are plain Italian in the .ui file; texts that
//    must never be translated (names, numbers, codes) carry notr="true".
//  - Texts written by code are written as _("...") with the Italian text,
//    after `using kiv::_;`. The argument must be a literal so that
//    tools/l10n_catalogue.py finds it for the catalogues. A table of texts in
//    a Qt-free core marks each with kiv::N_ (TextMark.h) and the window
//    translates the entry with _ when it shows it.
//  - Forms translate through the same catalogues: retranslateUi looks each
//    text up as "<form class>\x04text" first (an msgctxt of the form's class,
//    for a text that means something else in that form), then as plain text.
//  - The window class derives from kiv::TTranslatable as well as from its Qt
//    class and implements Retranslate(): call ui->retranslateUi(this), then
//    write again every text the code wrote (captions, grid titles, status
//    texts) from its Italian original through _. Do not forward to child
//    frames that are TTranslatable themselves: the walk reaches them.
//  - Do not handle QEvent::LanguageChange as well; the walk is the one path.
//  - Retranslate runs on the user-interface thread and should not throw; if
//    it does, the walk writes "LangLogException.txt" and leaves the remaining
//    windows of that level as they are.
#ifndef KIV_ORSLOCALIZE_H
#define KIV_ORSLOCALIZE_H

#include "LanguageTable.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace kiv {

// The translation of an Italian text (UTF-8) in the current language; the
// text itself when the catalogue has none. Safe from any thread.
QString _(const char *text);
QString _(const QString &text);
QString _(const std::string &text);

// A window (or frame) that the language walk re-translates.
class TTranslatable {
public:
    virtual ~TTranslatable() = default;
    virtual void Retranslate() = 0;

protected:
    TTranslatable() = default;
    TTranslatable(const TTranslatable &) = default;
    TTranslatable &operator=(const TTranslatable &) = default;
};

// One entry of a language list: its shown text and the language table row it
// stands for.
struct TLanguageItem {
    QString Text;
    int TableIndex = -1;
};
using TLanguageList = QList<TLanguageItem>;

// The chosen language code from the settings (organisation "KIV Security",
// application "KivNetController", value "Language"); empty when there is none.
// If the settings cannot be read, the empty code is returned and stored.
QString ReadLanguage();
// Stores the chosen language code; a failure is ignored.
void WriteLanguage(const QString &code);

// Where the catalogues lie: <folder>/<code>/LC_MESSAGES/<domain>.mo. The
// default is the folder "locale" beside the program; when there is none and
// the program runs from an installed tree, <prefix>/share/locale, where the
// files are named kivnet-controller.mo (kivnet-controller-<domain>.mo for
// the other domains).
void SetLocaleFolder(const QString &folder);
QString LocaleFolder();
// The catalogue files that the last language choice loaded.
QStringList LoadedCatalogues();
// The text domain of the program and its windows, and the one added for texts
// built into the program.
inline constexpr const char *DefaultDomain = "default";
inline constexpr const char *ResourceDomain = "vomb";

// Selects the catalogue language. An empty code means the system's language
// (as gettext does); a code without catalogue leaves the Italian texts.
void UseLanguage(const QString &code);
// The code last handed to UseLanguage.
QString CurrentLanguage();
// Codes that have a catalogue of the default domain, sorted.
QStringList AvailableLanguages();

// Reads the stored language and selects it. Call once after the application
// object exists and before the windows are created.
void SetupTranslation();
// Installs the translator that serves the catalogues (once; the application
// object must exist). The walk over the windows (ui_common) calls it first.
void InstallTranslation();
// Adds failure to the diagnostic log and writes the log to LangLogFileName.
void LogTranslationFailure(const QString &failure);

// Empties list and fills it with the languages that have a catalogue, each
// named by the translation of its English name. A catalogue whose code is not
// in the language table is left out; the ones after it are still listed.
void FillLanguageList(TLanguageList &list);
// The code of item, or an empty text when the item (or its table row) does
// not exist.
QString LanguageCodeOf(const TLanguageList &list, int item);
// The first item whose code equals code exactly, or -1.
int IndexOfLanguage(const TLanguageList &list, const QString &code);
int LanguageIndex(const QString &code);

// The file the walk writes its diagnostic log to after a failure, in the
// current folder.
inline constexpr const char *LangLogFileName = "LangLogException.txt";

}  // namespace kiv

#endif
