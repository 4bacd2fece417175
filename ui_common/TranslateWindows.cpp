#include "TranslateWindows.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <exception>

#include "Orslocalize.h"

namespace kiv {

namespace {

// Re-translates the translatable objects among objects and below them. A
// failure stops this level only; the levels above go on.
void WalkLevel(const QObjectList &objects)
{
    QList<QPointer<QObject>> level;
    level.reserve(objects.size());
    for (QObject *o : objects)
        level << o;
    for (const QPointer<QObject> &o : level) {
        if (!o)
            continue;
        const QString which =
            o->objectName() + QStringLiteral(" (") + QString::fromLatin1(o->metaObject()->className()) + ')';
        try {
            if (auto *t = dynamic_cast<TTranslatable *>(o.data()))
                t->Retranslate();
        } catch (const std::exception &e) {
            LogTranslationFailure(QStringLiteral("translating %1 failed: %2").arg(which, QString::fromLocal8Bit(e.what())));
            return;
        } catch (...) {
            LogTranslationFailure(QStringLiteral("translating %1 failed").arg(which));
            return;
        }
        if (o)
            WalkLevel(o->children());
    }
}

void WalkWindows()
{
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // The windows without an owner; owned windows (dialogs of a window) are
    // reached through their owner.
    QObjectList windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!w->parent())
            windows << w;
    WalkLevel(windows);
}

}  // namespace

void TranslateAll()
{
    InstallTranslation();
    WalkWindows();
}

void RetranslateAll()
{
    UseLanguage(ReadLanguage());
    WalkWindows();
}

}  // namespace kiv
