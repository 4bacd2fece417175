#include "ActionsTour.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTreeWidget>

#include <cstring>
#include <memory>

#include "ConfigFile.h"
#include "MessageSink.h"
#include "TKivNetController.h"
#include "TMainFrm.h"
#include "TSetIoFrm.h"

namespace kiv {

namespace {

constexpr int SettleMs = 400;

void Settle(int ms = SettleMs)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// When the next modal window is up: picture it, then close it (Cancel / No).
void PictureNextModal(const TSavePicture& save, const QString& name)
{
    QTimer::singleShot(SettleMs, [save, name] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            save(d, name);
            d->reject();
        }
    });
}

// A menu opened as the user opens it, pictured, closed.
void PictureMenu(QMenu* menu, const QPoint& at, const TSavePicture& save, const QString& name)
{
    menu->popup(at);
    Settle();
    save(menu, name);
    menu->hide();
}

}  // namespace

void ActionPictures(TMainFrm& frm, TSetIoFrm& setIo, const QString& folder, const TSavePicture& save)
{
    // The menus.
    const std::pair<const char*, const char*> menus[] = {{"File1", "menu-file"}, {"Azioni1", "menu-actions"}};
    for (const auto& [name, picture] : menus)
        if (auto* menu = frm.findChild<QMenu*>(name))
            PictureMenu(menu, frm.mapToGlobal(QPoint(10, frm.menuBar()->height())), save, QString::fromLatin1(picture));
    auto* tree = frm.findChild<QTreeWidget*>("DispositiviTv");
    if (QTreeWidgetItem* root = tree->topLevelItem(0); root && root->childCount() > 0) {
        tree->setCurrentItem(root->child(0));
        const QPoint at = tree->visualItemRect(root->child(0)).center();
        emit tree->customContextMenuRequested(at);
        Settle();
        if (auto* menu = frm.findChild<QMenu*>("MenuDispositivi")) {
            save(menu, QStringLiteral("menu-devices"));
            menu->hide();
        }
    }

    // The set I/O window, relay and input mode.
    TSignalEvent record{};
    record.EvFlags = TSetIoFrm::KindOutputs;
    PictureNextModal(save, QStringLiteral("set-io-relay"));
    setIo.Execute(record, -1);
    record.EvFlags = TSetIoFrm::KindInputs;
    PictureNextModal(save, QStringLiteral("set-io-input"));
    setIo.Execute(record, -1);

    // The change list before a write: a configuration with a new name and a
    // device renamed, loaded from a file; the question is answered No.
    if (TKivNetController* engine = frm.Engine()) {
        auto cfg = std::make_unique<TNetConfig>(engine->GetConfig());
        std::memset(cfg->Name, 0, sizeof cfg->Name);
        std::memcpy(cfg->Name, "Magazzino", 9);
        if (cfg->NumOfDevices > 0) {
            std::memset(cfg->Devices[0].Name, 0, sizeof cfg->Devices[0].Name);
            std::memcpy(cfg->Devices[0].Name, "Ingresso", 8);
        }
        const QString file = QDir(folder).filePath(QStringLiteral("tour-changed.cfg"));
        if (SaveConfigFile(*cfg, file.toStdString())) {
            QueueNextAnswer({true, file});
            PictureNextModal(save, QStringLiteral("change-list"));
            frm.findChild<QAction*>("Caricalaconfigurazionedafile1")->trigger();
            QFile::remove(file);
        }
    }

    // The controller's clock.
    PictureNextModal(save, QStringLiteral("clock"));
    frm.findChild<QAction*>("Visualizzadataora1")->trigger();
}

}  // namespace kiv
