/*
 * Loads gettext catalogues for one language and answers Qt's translate calls from them. Load
 * builds a new list of catalogues without holding the lock. It then swaps that list in, together
 * with the language code and file list, under Lock; Clear swaps in an empty list. Lookups copy the
 * list's shared_ptr through Current and search it without holding the lock, so a Load running at
 * the same time cannot disturb a search already under way. Catalogues are searched in load order,
 * so the regional code's files answer before the base language's.
 */
#include "TGettextTranslator.h"

#include <QDir>
#include <QFile>

#include <string>

namespace kiv {

TGettextTranslator::TGettextTranslator(QObject *parent)
    : QTranslator(parent), Catalogues(std::make_shared<const TCatalogues>())
{
}

bool TGettextTranslator::Load(const QString &folder, const QString &code, const QStringList &domains,
                              QStringList *log)
{
    // Candidate codes, most specific first: "en_GB" gives "en_GB" then "en". A code without an
    // underscore, or one starting with it such as "_GB" (cut 0), adds no base code.
    QStringList codes;
    if (!code.isEmpty()) {
        codes << code;
        const qsizetype cut = code.indexOf(QLatin1Char('_'));
        if (cut > 0)
            codes << code.left(cut);
    }
    auto loaded = std::make_shared<TCatalogues>();
    QStringList files;
    for (const QString &c : codes) {
        for (const QString &domain : domains) {
            const QString path = QDir(folder).filePath(c + QStringLiteral("/LC_MESSAGES/") + domain +
                                                       QStringLiteral(".mo"));
            // An absent file is skipped without a log line; only a file that exists but fails to
            // load is logged.
            if (!QFile::exists(path))
                continue;
            TMoCatalogue catalogue;
            std::string error;
            if (catalogue.LoadFile(QFile::encodeName(path).toStdString(), &error)) {
                if (log)
                    *log << QStringLiteral("loaded %1 (%2 texts)").arg(path).arg(catalogue.Size());
                loaded->push_back(std::move(catalogue));
                files << path;
            } else if (log) {
                *log << QStringLiteral("cannot load %1: %2").arg(path, QString::fromStdString(error));
            }
        }
    }
    if (log && loaded->empty())
        *log << QStringLiteral("no catalogue for language \"%1\" in %2").arg(code, folder);
    // Taken before the move below, which leaves loaded null.
    const bool any = !loaded->empty();
    // Even when nothing loaded, the old catalogues are replaced and the code is recorded, so an
    // unknown language leaves the translator empty rather than on the previous language.
    std::lock_guard guard(Lock);
    Catalogues = std::move(loaded);
    Code = code;
    Files = std::move(files);
    return any;
}

void TGettextTranslator::Clear()
{
    std::lock_guard guard(Lock);
    Catalogues = std::make_shared<const TCatalogues>();
    Code.clear();
    Files.clear();
}

QStringList TGettextTranslator::LoadedFiles() const
{
    std::lock_guard guard(Lock);
    return Files;
}

std::shared_ptr<const TGettextTranslator::TCatalogues> TGettextTranslator::Current() const
{
    std::lock_guard guard(Lock);
    return Catalogues;
}

QString TGettextTranslator::Lookup(const char *text) const
{
    if (!text || !*text)
        return {};
    // The copied pointer keeps this list alive even if Load or Clear swaps another one in during
    // the search.
    const auto catalogues = Current();
    for (const TMoCatalogue &c : *catalogues)
        if (const std::string *found = c.Find(text))
            return QString::fromUtf8(found->data(), static_cast<qsizetype>(found->size()));
    return {};
}

QString TGettextTranslator::Lookup(const QString &text) const
{
    return Lookup(text.toUtf8().constData());
}

QString TGettextTranslator::Language() const
{
    std::lock_guard guard(Lock);
    return Code;
}

QString TGettextTranslator::translate(const char *context, const char *sourceText, const char *disambiguation,
                                      int) const
{
    if (!sourceText || !*sourceText)
        return {};
    // Qt's own classes ask for their English texts; those are not ours.
    if (context && context[0] == 'Q' && context[1] >= 'A' && context[1] <= 'Z')
        return {};
    // gettext keeps a text with a context as "context\x04text".
    for (const char *c : {disambiguation, context}) {
        // The disambiguation is tried before the context. For example, context "TAboutFrm" with
        // text "Chiudi" looks up "TAboutFrm\x04Chiudi" and, if that is absent, falls back to plain
        // "Chiudi" below.
        if (c && *c) {
            const QString found = Lookup((std::string(c) + '\x04' + sourceText).c_str());
            if (!found.isNull())
                return found;
        }
    }
    return Lookup(sourceText);
}

bool TGettextTranslator::isEmpty() const
{
    // Tells only whether any catalogue is loaded, not whether the loaded catalogues hold any text.
    return Current()->empty();
}

}  // namespace kiv
