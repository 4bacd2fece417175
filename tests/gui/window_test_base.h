// One fixture for the window tests (QtTest), after KeePassXC's GuiTestBase:
// a context of the test's own (PC configuration in a temporary folder, the
// catalogue built beside the tests, the user options' defaults, boxes only
// recorded), the program's windows built on it as the program builds them,
// an in-process simulator on FastOptions reached over plain TCP, the
// controller password prompt answered, and Find<T> over the open windows.
//
// A test class derives from it and calls, from initTestCase:
//     StartContext();            // always first
//     StartSimulator();          // when it connects; SimOptions() to adjust
//     BuildWindows();            // when it uses the program's windows
// and StopAll() from cleanupTestCase. A window built alone takes *Ctx (and
// the dialogs it needs) in its constructor; the editor's windows come the
// same way.
#ifndef KIV_TEST_WINDOW_TEST_BASE_H
#define KIV_TEST_WINDOW_TEST_BASE_H

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "BoardCatalogue.h"
#include "LinkSettings.h"
#include "MessageSink.h"
#include "ProgramContext.h"
#include "ProgramWindows.h"
#include "SimController.h"
#include "SimServer.h"
#include "modal_util.h"
#include "sim_options.h"

namespace kiv::test {

class TWindowTestBase : public QObject {
protected:
    static constexpr const char* ControllerPassword = "708219";

    std::unique_ptr<QTemporaryDir> Dir;
    std::unique_ptr<TProgramContext> Ctx;
    std::unique_ptr<kivsim::TSimController> Ctrl;
    std::unique_ptr<kivsim::TSimServer> Server;
    uint16_t Port = 0;
    std::unique_ptr<TProgramWindows> Windows;

    // A fresh context; settings (the language) and the audit trail go to the
    // temporary folder.
    void StartContext()
    {
        Dir = std::make_unique<QTemporaryDir>();
        QVERIFY(Dir->isValid());
        qputenv("XDG_CONFIG_HOME", Dir->filePath("settings").toLocal8Bit());
        // The audit trail of writes to a controller stays in the test's folder.
        qputenv("XDG_DATA_HOME", Dir->filePath("data").toLocal8Bit());
        SetMessageSink(nullptr);
        ClearBoxes();
        Ctx = std::make_unique<TProgramContext>();
        Ctx->PcConfig = std::make_unique<TPcConfig>(Dir->filePath("KivNetController.cfg").toStdString(),
                                                    Ctx->Security.Cipher);
        QVERIFY(LoadBoardCatalogue(Ctx->Boards, Ctx->State));
    }

    // FastOptions with the test's state folder and the controller password.
    kivsim::TSimOptions SimOptions()
    {
        kivsim::TSimOptions o = kivtest::FastOptions(Dir->filePath("sim").toStdString());
        QDir().mkpath(QString::fromStdString(o.StateDir));
        o.Password = ControllerPassword;
        return o;
    }
    void StartSimulator() { StartSimulator(SimOptions()); }
    // With a key the port speaks the enciphered frames (-bftcp).
    void StartSimulator(const kivsim::TSimOptions& options, std::optional<TCriptKey> key = std::nullopt)
    {
        Ctrl = std::make_unique<kivsim::TSimController>(options);
        const bool enciphered = key.has_value();
        Server = std::make_unique<kivsim::TSimServer>(*Ctrl, std::move(key));
        Port = Server->ListenTcp(0, enciphered);
        Server->Start();
    }
    std::string Ctl(const std::string& line) { return Ctrl->Control(line); }

    // The program's windows, created in order on the test's context.
    void BuildWindows() { Windows = std::make_unique<TProgramWindows>(*Ctx); }

    void StopAll()
    {
        CancelPendingModals();
        Windows.reset();
        if (Server)
            Server->Stop();
        Server.reset();
        Ctrl.reset();
        Ctx.reset();
    }

    // Plain TCP to the simulator.
    SLinkParams TcpLink() const
    {
        SLinkParams p{};
        p.LinkKind = lkTcp;
        std::memcpy(p.HostName, "127.0.0.1", 9);
        p.HostPort = Port;
        return p;
    }

    // Types the password into the controller password prompt when it is up;
    // the flag tells whether it was.
    static std::shared_ptr<bool> AnswerPassword(const char* password = ControllerPassword)
    {
        return WhenModal([password](QDialog* d) {
            QCOMPARE(d->objectName(), QString("TInputPasswordFrm"));
            d->findChild<QLineEdit*>("Psw")->setText(password);
            d->accept();
        });
    }

    // The first widget of type T (with that object name, when one is given)
    // among the open windows and everything inside them.
    template <class T>
    static T* Find(const QString& name = {})
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* t = qobject_cast<T*>(top); t && (name.isEmpty() || top->objectName() == name))
                return t;
            if (T* t = name.isEmpty() ? top->findChild<T*>() : top->findChild<T*>(name))
                return t;
        }
        return nullptr;
    }
    // The control of that name inside w; a test without it cannot go on.
    template <class T>
    static T* Find(QWidget* w, const char* name)
    {
        T* c = w->findChild<T*>(name);
        if (!c)
            qFatal("no control %s", name);
        return c;
    }
};

}  // namespace kiv::test

#endif
