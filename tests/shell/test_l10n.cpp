// The language module on real widgets (offscreen): the translate call, the
// stored language, the language list and the live walk over the windows.
#include "Orslocalize.h"
#include "TranslateWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>
#include <string>

using kiv::_;

namespace {

// KIV_TEST_LOCALE is a build-time macro naming the folder of test catalogues.
const QString TestLocale = QStringLiteral(KIV_TEST_LOCALE);
// Set in main to a temporary folder; UnreadableSettingsGiveTheEmptyCode points the settings back
// here when it finishes.
QString SettingsFolder;

// Every test starts from the test catalogues with Italian in use. TearDown returns to Italian so
// that one test's language does not leak into the next.
class L10n : public ::testing::Test {
protected:
    void SetUp() override
    {
        kiv::SetLocaleFolder(TestLocale);
        kiv::UseLanguage(QStringLiteral("it"));
    }
    void TearDown() override { kiv::UseLanguage(QStringLiteral("it")); }
};

// A form as uic makes it: retranslateUi sets the texts through the
// application's translators; the code writes one text itself.
class TTestFrm : public QDialog, public kiv::TTranslatable {
public:
    // As with a uic form, the labels are built first and retranslateUi runs last. StatoLbl stays
    // empty until a walk calls Retranslate.
    explicit TTestFrm(QWidget *parent = nullptr) : QDialog(parent)
    {
        setObjectName(QStringLiteral("TestFrm"));
        ConnettiBtn = new QLabel(this);
        ConnettiBtn->setObjectName(QStringLiteral("ConnettiBtn"));
        StatoLbl = new QLabel(this);
        StatoLbl->setObjectName(QStringLiteral("StatoLbl"));
        retranslateUi();
    }
    // The texts go through QCoreApplication::translate with context "TTestFrm", so they reach
    // whichever translators the language module has installed.
    void retranslateUi()
    {
        setWindowTitle(QCoreApplication::translate("TTestFrm", "Finestra di prova"));
        ConnettiBtn->setText(QCoreApplication::translate("TTestFrm", "Connetti"));
    }
    // Called by the window walk. It re-applies the form texts and sets the one text written in
    // code. Calls counts the walks that reached this form; the tests expect 1, then 2, then 3.
    void Retranslate() override
    {
        retranslateUi();
        StatoLbl->setText(_("Già collegato"));
        ++Calls;
    }
    QLabel *ConnettiBtn;
    QLabel *StatoLbl;
    int Calls = 0;
};

// A frame whose translation fails.
class TBrokenFrame : public QWidget, public kiv::TTranslatable {
public:
    using QWidget::QWidget;
    // Throws from inside the walk, so the tests can check that the failure is logged and limited
    // to its own level.
    void Retranslate() override { throw std::runtime_error("broken frame"); }
};

// A frame whose text is set only by Retranslate; before any walk its text is empty.
struct TLabelFrame : QLabel, kiv::TTranslatable {
    using QLabel::QLabel;
    void Retranslate() override { setText(_("Colore")); }
};

}  // namespace

TEST_F(L10n, TranslatesOrLeavesTheTextUnchanged)
{
    struct Case {
        const char *language, *text, *expected;
    };
    // Each case is checked in its language. An entry with no translation, the empty text and a
    // missing catalogue all give back the source text. "en_GB" looks in its own catalogue before
    // "en", and "en_US" falls back to "en".
    const Case cases[] = {
        {"en", "Connetti", "Connect"},
        {"en", "Già collegato", "Already connected"},
        {"en", "Testo senza traduzione", "Testo senza traduzione"},
        {"en", "Esci", "Esci"},  // listed without a translation
        {"en", "", ""},
        {"en", "Colore", "Color"},
        {"en_GB", "Colore", "Colour"},     // the regional catalogue first
        {"en_GB", "Connetti", "Connect"},  // then its base language
        {"en_US", "Connetti", "Connect"},  // no catalogue of its own
        {"it", "Connetti", "Connetti"},
        {"xx", "Connetti", "Connetti"},  // no catalogue at all
    };
    for (const Case &c : cases) {
        kiv::UseLanguage(QString::fromLatin1(c.language));
        // The const char*, QString and std::string overloads of _ must all agree for every case.
        EXPECT_EQ(_(c.text), QString::fromUtf8(c.expected)) << c.language << " " << c.text;
        EXPECT_EQ(_(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.language << " " << c.text;
        EXPECT_EQ(_(std::string(c.text)), QString::fromUtf8(c.expected)) << c.language << " " << c.text;
    }
}

TEST_F(L10n, FormsTranslateThroughTheApplication)
{
    kiv::UseLanguage(QStringLiteral("en"));
    // Texts with a form context are resolved through the application's translators, and an unknown
    // text comes back unchanged.
    EXPECT_EQ(QCoreApplication::translate("TStartFrm", "Connetti"), QStringLiteral("Connect"));
    EXPECT_EQ(QCoreApplication::translate("TStartFrm", "Altro"), QStringLiteral("Altro"));
    kiv::UseLanguage(QStringLiteral("it"));
    EXPECT_EQ(QCoreApplication::translate("TStartFrm", "Connetti"), QStringLiteral("Connetti"));
}

TEST_F(L10n, FormContextIsTriedBeforeThePlainText)
{
    kiv::UseLanguage(QStringLiteral("en"));
    // "Apri" exists only under context "menu". A disambiguation of "menu" reaches that entry,
    // while the plain lookup of "Apri" finds nothing.
    EXPECT_EQ(QCoreApplication::translate("menu", "Apri"), QStringLiteral("Open"));
    EXPECT_EQ(QCoreApplication::translate("TStartFrm", "Apri"), QStringLiteral("Apri"));
    EXPECT_EQ(QCoreApplication::translate("TStartFrm", "Apri", "menu"), QStringLiteral("Open"));
    EXPECT_EQ(_("Apri"), QStringLiteral("Apri"));
    // "Connetti" has no entry under "menu", so the lookup falls back to the plain entry.
    EXPECT_EQ(QCoreApplication::translate("menu", "Connetti"), QStringLiteral("Connect"));
}

TEST_F(L10n, QtsOwnTextsAreNotLookedUpInOurCatalogues)
{
    kiv::UseLanguage(QStringLiteral("en"));
    // The QDialogButtonBox context is not looked up in our catalogues, while an unknown context
    // such as "Tool" still is.
    EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "Connetti"), QStringLiteral("Connetti"));
    EXPECT_EQ(QCoreApplication::translate("Tool", "Connetti"), QStringLiteral("Connect"));
}

TEST_F(L10n, QtsOwnTextsFollowTheLanguage)
{
    kiv::UseLanguage(QStringLiteral("it"));
    const QString yes = QCoreApplication::translate("QPlatformTheme", "&Yes");
    // The test is skipped when Qt's own Italian catalogue is missing; with "xx" Qt's texts return
    // to their English source.
    if (yes == QStringLiteral("&Yes"))
        GTEST_SKIP() << "Qt's own Italian translations are not installed";
    EXPECT_EQ(yes, QString::fromUtf8("&Sì"));
    kiv::UseLanguage(QStringLiteral("xx"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "&Yes"), QStringLiteral("&Yes"));
}

TEST_F(L10n, ShippedCataloguesTranslateTheProgram)
{
    kiv::SetLocaleFolder(QStringLiteral(KIV_LOCALE));
    EXPECT_TRUE(kiv::AvailableLanguages().contains(QStringLiteral("en")));
    EXPECT_TRUE(kiv::AvailableLanguages().contains(QStringLiteral("it")));

    kiv::UseLanguage(QStringLiteral("en"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Options"));
    EXPECT_EQ(_("Si e' verificato un errore di comunicazione"), QStringLiteral("A communication error occurred"));
    EXPECT_EQ(_("Relè 1"), QStringLiteral("Relay 1"));
    // The log's clear button and the password dialog's cancel button share a text.
    EXPECT_EQ(QCoreApplication::translate("TMainFrm", "&Cancella"), QStringLiteral("&Clear"));
    EXPECT_EQ(QCoreApplication::translate("TGetPasswordFrm", "&Cancella"), QStringLiteral("&Cancel"));
    kiv::TLanguageList list;
    // FillLanguageList names the languages in the language now in use, so the same list reads
    // "Italian" in English and "Italiano" in Italian.
    kiv::FillLanguageList(list);
    const int italian = kiv::IndexOfLanguage(list, QStringLiteral("it"));
    ASSERT_GE(italian, 0);
    EXPECT_EQ(list[italian].Text, QStringLiteral("Italian"));

    kiv::UseLanguage(QStringLiteral("it"));
    EXPECT_EQ(_("Opzioni"), QStringLiteral("Opzioni"));
    EXPECT_EQ(QCoreApplication::translate("TMainFrm", "&Cancella"), QStringLiteral("&Cancella"));
    kiv::FillLanguageList(list);
    EXPECT_EQ(list[kiv::IndexOfLanguage(list, QStringLiteral("en"))].Text, QStringLiteral("Inglese"));
    EXPECT_EQ(list[kiv::IndexOfLanguage(list, QStringLiteral("it"))].Text, QStringLiteral("Italiano"));
}

TEST_F(L10n, SetupTranslationUsesTheStoredLanguage)
{
    kiv::WriteLanguage(QStringLiteral("en"));
    // SetupTranslation reads the stored code and makes it the current language.
    kiv::SetupTranslation();
    EXPECT_EQ(kiv::CurrentLanguage(), QStringLiteral("en"));
    EXPECT_EQ(_("Connetti"), QStringLiteral("Connect"));
}

TEST_F(L10n, StoresTheLanguageInTheUserSettings)
{
    {
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KIV Security"),
                    QStringLiteral("KivNetController"));
        // The store is cleared first, so the first read must give the empty code.
        s.clear();
    }
    EXPECT_EQ(kiv::ReadLanguage(), QString());
    // The empty code is also written and read back, as an empty value and not as a missing key.
    const char *codes[] = {"it", "en_GB", ""};
    for (const char *code : codes) {
        kiv::WriteLanguage(QString::fromLatin1(code));
        EXPECT_EQ(kiv::ReadLanguage(), QString::fromLatin1(code));
        QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("KIV Security"),
                    QStringLiteral("KivNetController"));
        // The store is read directly under the same organisation, application and "Language" key
        // that the module uses.
        EXPECT_EQ(s.value(QStringLiteral("Language")).toString(), QString::fromLatin1(code));
    }
}

TEST_F(L10n, UnreadableSettingsGiveTheEmptyCode)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    // A folder where the settings file should be cannot be read or written.
    ASSERT_TRUE(QDir(elsewhere.path()).mkpath(QStringLiteral("KIV Security/KivNetController.conf")));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, elsewhere.path());
    EXPECT_EQ(kiv::ReadLanguage(), QString());
    kiv::WriteLanguage(QStringLiteral("en"));  // ignored
    EXPECT_EQ(kiv::ReadLanguage(), QString());
    // Settings go back to the run's temporary folder, so later tests read and write normally.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder);
}

TEST_F(L10n, ListsTheCataloguesByTheirTranslatedNames)
{
    // The languages are the catalogue folders found in the test locale folder, listed in sorted
    // order.
    EXPECT_EQ(kiv::AvailableLanguages(),
              QStringList({"en", "en_GB", "it", "qq", "zu"}));

    // qq is not in the table: it is left out and zu after it is still listed.
    kiv::TLanguageList list{{QStringLiteral("stale"), 3}};
    kiv::FillLanguageList(list);
    ASSERT_EQ(list.size(), 4);
    const QString names[] = {"Inglese", "Inglese britannico", "Italiano", "Zulu"};
    const char *codes[] = {"en", "en_GB", "it", "zu"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list[i].Text, names[i]);
        EXPECT_EQ(kiv::LanguageCodeOf(list, i), QString::fromLatin1(codes[i]));
        EXPECT_EQ(kiv::IndexOfLanguage(list, QString::fromLatin1(codes[i])), i);
    }
    EXPECT_EQ(list[1].TableIndex, kiv::LanguageIndex(QStringLiteral("en_GB")));
    EXPECT_EQ(kiv::IndexOfLanguage(list, QStringLiteral("qq")), -1);
    // Lookups are exact: a different case or an empty code gives -1.
    EXPECT_EQ(kiv::IndexOfLanguage(list, QStringLiteral("EN")), -1);
    EXPECT_EQ(kiv::IndexOfLanguage(list, QString()), -1);

    kiv::UseLanguage(QStringLiteral("en"));
    // Filling the list again after a language change renames the entries in the new language.
    kiv::FillLanguageList(list);
    EXPECT_EQ(list[1].Text, QStringLiteral("British English"));
    EXPECT_EQ(list[2].Text, QStringLiteral("Italian"));
}

TEST_F(L10n, LanguageCodeOfOutsideTheListOrTable)
{
    const kiv::TLanguageList list{{"a", 0}, {"b", 192}, {"c", 193}, {"d", -1}};
    // The item's table row decides the code. Row 0 is "aa" and 192, the last row, is "zu". Row
    // 193, a negative row and list positions 4 and -1 all give the empty code.
    EXPECT_EQ(kiv::LanguageCodeOf(list, 0), QStringLiteral("aa"));
    EXPECT_EQ(kiv::LanguageCodeOf(list, 1), QStringLiteral("zu"));
    EXPECT_EQ(kiv::LanguageCodeOf(list, 2), QString());
    EXPECT_EQ(kiv::LanguageCodeOf(list, 3), QString());
    EXPECT_EQ(kiv::LanguageCodeOf(list, 4), QString());
    EXPECT_EQ(kiv::LanguageCodeOf(list, -1), QString());
}

TEST_F(L10n, RetranslatesEveryWindowLiveAndBack)
{
    auto main = std::make_unique<TTestFrm>();
    auto other = std::make_unique<TTestFrm>();
    // The owned dialog is reached as a child of main, and the separate window "other" is reached
    // at top level.
    auto *owned = new TTestFrm(main.get());  // a dialog owned by a window
    auto *frame = new TLabelFrame(main.get());
    // A plain QLabel is not TTranslatable, so the walk leaves its text untranslated.
    auto *plain = new QLabel(QStringLiteral("Connetti"), main.get());  // takes no part

    // RetranslateAll takes the language from the store, so the code is written first and the walk
    // is run after it.
    kiv::WriteLanguage(QStringLiteral("en_GB"));
    kiv::RetranslateAll();
    EXPECT_EQ(kiv::CurrentLanguage(), QStringLiteral("en_GB"));
    for (TTestFrm *w : {main.get(), other.get(), owned}) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Test window"));
        EXPECT_EQ(w->ConnettiBtn->text(), QStringLiteral("Connect"));
        EXPECT_EQ(w->StatoLbl->text(), QStringLiteral("Already connected"));
        EXPECT_EQ(w->Calls, 1);
    }
    EXPECT_EQ(frame->text(), QStringLiteral("Colour"));
    EXPECT_EQ(plain->text(), QStringLiteral("Connetti"));

    // Back to the original texts, not a translation of the translation.
    kiv::WriteLanguage(QStringLiteral("it"));
    kiv::RetranslateAll();
    for (TTestFrm *w : {main.get(), other.get(), owned}) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Finestra di prova"));
        EXPECT_EQ(w->ConnettiBtn->text(), QStringLiteral("Connetti"));
        EXPECT_EQ(w->StatoLbl->text(), QString::fromUtf8("Già collegato"));
        EXPECT_EQ(w->Calls, 2);
    }
    EXPECT_EQ(frame->text(), QStringLiteral("Colore"));

    kiv::WriteLanguage(QStringLiteral("en"));
    // TranslateAll does not switch to the stored "en": the texts stay Italian, but Retranslate
    // still runs, so Calls reaches 3.
    kiv::TranslateAll();  // the first walk keeps the language in use
    EXPECT_EQ(main->ConnettiBtn->text(), QStringLiteral("Connetti"));
    EXPECT_EQ(main->Calls, 3);
}

TEST_F(L10n, FailedWalkWritesTheLogAndStopsThatLevelOnly)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString previous = QDir::currentPath();
    // The working directory is moved because the failure log LangLogException.txt is written
    // there.
    ASSERT_TRUE(QDir::setCurrent(folder.path()));

    auto main = std::make_unique<TTestFrm>();
    auto *first = new TLabelFrame(main.get());
    // Children are walked in creation order: first, then broken, then after. The exception stops
    // that level, so "after" stays empty while the other window is still translated.
    new TBrokenFrame(main.get());
    auto *after = new TLabelFrame(main.get());
    auto other = std::make_unique<TTestFrm>();

    kiv::WriteLanguage(QStringLiteral("en"));
    kiv::RetranslateAll();
    EXPECT_EQ(main->ConnettiBtn->text(), QStringLiteral("Connect"));
    EXPECT_EQ(first->text(), QStringLiteral("Color"));
    EXPECT_EQ(after->text(), QString());  // the rest of that level is left
    EXPECT_EQ(other->ConnettiBtn->text(), QStringLiteral("Connect"));

    QFile log(QDir(folder.path()).filePath(QStringLiteral("LangLogException.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("broken frame"));
    QDir::setCurrent(previous);
}

int main(int argc, char **argv)
{
    // The offscreen platform lets the widgets exist without a display, and it must be set before
    // QApplication is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The settings of a test run never reach the user's own.
    QTemporaryDir settings;
    SettingsFolder = settings.path();
    // Both settings formats are redirected before any QSettings is used, so even the first test
    // writes only into the temporary folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, SettingsFolder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, SettingsFolder);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
