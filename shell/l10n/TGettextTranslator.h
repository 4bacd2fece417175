// A QTranslator that serves the program's gettext catalogues, so that the
// Designer forms' retranslateUi and the program's own translate call look the
// same texts up in the same place. The Italian text is the message id; a
// form's class name (or a disambiguation) is tried first as the gettext
// context, so one form may translate a common text its own way.
#ifndef KIV_TGETTEXTTRANSLATOR_H
#define KIV_TGETTEXTTRANSLATOR_H

#include "TMoCatalogue.h"

#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>
#include <mutex>
#include <vector>

namespace kiv {

class TGettextTranslator : public QTranslator {
public:
    explicit TGettextTranslator(QObject *parent = nullptr);

    // Loads folder/<code>/LC_MESSAGES/<domain>.mo for every domain, then the
    // same for the base language of a regional code (en for en_GB), which
    // answers what the regional catalogue leaves out. Missing files are not
    // errors; what was found and what failed goes to log. Returns whether any
    // catalogue was loaded. An empty code loads nothing.
    bool Load(const QString &folder, const QString &code, const QStringList &domains,
              QStringList *log = nullptr);
    void Clear();

    // The translation of a UTF-8 text, or a null QString when there is none.
    QString Lookup(const char *text) const;
    QString Lookup(const QString &text) const;
    QString Language() const;
    // The files that the last Load read.
    QStringList LoadedFiles() const;

    QString translate(const char *context, const char *sourceText, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override;

private:
    using TCatalogues = std::vector<TMoCatalogue>;
    std::shared_ptr<const TCatalogues> Current() const;

    // Swapped whole, so a lookup from a worker thread never sees a half load.
    mutable std::mutex Lock;
    std::shared_ptr<const TCatalogues> Catalogues;
    QString Code;
    QStringList Files;
};

}  // namespace kiv

#endif
