#include "Orslocalize.h"

#include "ProgramFiles.h"
#include "TGettextTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <exception>
#include <mutex>

namespace kiv {

namespace {

// Bounded, so a program left running for days does not grow with it.
constexpr qsizetype MaxLogLines = 500;

struct TLocalizeState {
    std::mutex Lock;  // guards Folder, Log
    QString Folder;
    QStringList Log;
    TGettextTranslator Translator;
    bool Installed = false;
    // Qt's own texts (standard buttons of message boxes and the like).
    QTranslator QtTexts;
    bool QtTextsInstalled = false;
};

TLocalizeState &State()
{
    static TLocalizeState state;
    return state;
}

void AddLog(const QStringList &lines)
{
    TLocalizeState &s = State();
    std::lock_guard guard(s.Lock);
    s.Log << lines;
    if (s.Log.size() > MaxLogLines)
        s.Log.remove(0, s.Log.size() - MaxLogLines);
}

void WriteLangLog(const QString &failure)
{
    AddLog({failure});
    QStringList lines;
    {
        TLocalizeState &s = State();
        std::lock_guard guard(s.Lock);
        lines = s.Log;
    }
    QFile file(QDir::current().filePath(QString::fromLatin1(LangLogFileName)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        file.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

QSettings OpenSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KIV Security"),
                     QStringLiteral("KivNetController"));
}

const QString LanguageKey = QStringLiteral("Language");

// Qt needs the application object before a translator can be installed;
// installing it once is enough, a later UseLanguage swaps its catalogues.
void InstallTranslator()
{
    TLocalizeState &s = State();
    if (s.Installed || !QCoreApplication::instance())
        return;
    s.Installed = QCoreApplication::installTranslator(&s.Translator);
}

// Qt's translation of its own texts for the language, when it is installed.
void UseQtTexts(const QString &code)
{
    TLocalizeState &s = State();
    if (!QCoreApplication::instance())
        return;
    if (s.QtTextsInstalled)
        QCoreApplication::removeTranslator(&s.QtTexts);
    s.QtTextsInstalled = false;
    if (code.isEmpty())
        return;
    if (s.QtTexts.load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        s.QtTextsInstalled = QCoreApplication::installTranslator(&s.QtTexts);
}

}  // namespace

QString _(const char *text)
{
    const QString found = State().Translator.Lookup(text);
    return found.isNull() ? QString::fromUtf8(text) : found;
}

QString _(const QString &text)
{
    const QString found = State().Translator.Lookup(text);
    return found.isNull() ? text : found;
}

QString _(const std::string &text)
{
    return _(text.c_str());
}

QString ReadLanguage()
{
    QSettings settings = OpenSettings();
    if (settings.status() != QSettings::NoError) {
        AddLog({QStringLiteral("the language setting cannot be read; the system language is used")});
        settings.setValue(LanguageKey, QString());
        return {};
    }
    return settings.value(LanguageKey).toString();
}

void WriteLanguage(const QString &code)
{
    QSettings settings = OpenSettings();
    settings.setValue(LanguageKey, code);
    settings.sync();
}

void SetLocaleFolder(const QString &folder)
{
    TLocalizeState &s = State();
    std::lock_guard guard(s.Lock);
    s.Folder = folder;
}

namespace {

// Where the catalogues lie, and whether their files carry the product's name
// (an installed tree shares share/locale with every other program).
struct TCatalogueSite {
    QString Folder;
    bool Installed = false;
};

TCatalogueSite CatalogueSite()
{
    TLocalizeState &s = State();
    {
        std::lock_guard guard(s.Lock);
        if (!s.Folder.isEmpty())
            return {s.Folder, false};
    }
    const QString base =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    const QString beside = QDir(base).filePath(QStringLiteral("locale"));
    if (!QFileInfo(beside).isDir())
        if (const std::string installed = InstalledLocaleFolder(); !installed.empty())
            return {QString::fromStdString(installed), true};
    return {beside, false};
}

// The catalogue file name (without .mo) of a domain at site.
QString DomainFile(const TCatalogueSite &site, const char *domain)
{
    if (!site.Installed)
        return QString::fromLatin1(domain);
    const QString name = QString::fromLatin1(InstalledDataName);
    return qstrcmp(domain, DefaultDomain) == 0 ? name : name + QLatin1Char('-') + QString::fromLatin1(domain);
}

}  // namespace

QString LocaleFolder()
{
    return CatalogueSite().Folder;
}

QStringList LoadedCatalogues()
{
    return State().Translator.LoadedFiles();
}

void UseLanguage(const QString &code)
{
    // As gettext: no choice stored means the language of the system.
    QString effective = code;
    if (effective.isEmpty()) {
        effective = QLocale::system().name();
        if (effective == QLatin1String("C") || effective == QLatin1String("POSIX"))
            effective.clear();
    }
    QStringList log;
    log << QStringLiteral("use language \"%1\" (stored \"%2\")").arg(effective, code);
    const TCatalogueSite site = CatalogueSite();
    State().Translator.Load(site.Folder, effective,
                            {DomainFile(site, DefaultDomain), DomainFile(site, ResourceDomain)}, &log);
    AddLog(log);
    InstallTranslator();
    UseQtTexts(effective);
}

QString CurrentLanguage()
{
    return State().Translator.Language();
}

QStringList AvailableLanguages()
{
    const TCatalogueSite site = CatalogueSite();
    const QString domainFile = QStringLiteral("LC_MESSAGES/") + DomainFile(site, DefaultDomain) +
                               QStringLiteral(".mo");
    QStringList codes;
    const QDir folder(site.Folder);
    for (const QString &code : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (QFileInfo(folder.filePath(code + QLatin1Char('/') + domainFile)).isFile())
            codes << code;
    return codes;
}

void SetupTranslation()
{
    // The classes and properties that must never be translated are marked
    // notr in the forms, so there is nothing to register here.
    UseLanguage(ReadLanguage());
}

void InstallTranslation() { InstallTranslator(); }

void LogTranslationFailure(const QString &failure) { WriteLangLog(failure); }

void FillLanguageList(TLanguageList &list)
{
    list.clear();
    for (const QString &code : AvailableLanguages()) {
        const int row = LanguageIndex(code);
        if (row < 0)
            continue;  // a catalogue the program cannot name; the others still count
        list << TLanguageItem{_(LanguageTable[row].Name), row};
    }
}

QString LanguageCodeOf(const TLanguageList &list, int item)
{
    if (item < 0 || item >= list.size())
        return {};
    const int row = list[item].TableIndex;
    if (row < 0 || row >= LanguageCount)
        return {};
    return QString::fromLatin1(LanguageTable[row].Code);
}

int IndexOfLanguage(const TLanguageList &list, const QString &code)
{
    for (int i = 0; i < list.size(); ++i)
        if (LanguageCodeOf(list, i) == code)
            return i;
    return -1;
}

int LanguageIndex(const QString &code)
{
    return LanguageRowIndex(code.toStdString());
}

}  // namespace kiv
