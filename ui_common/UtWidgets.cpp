#include "UtWidgets.h"

#include <algorithm>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include "Needle.h"
#include "Orslocalize.h"

namespace kiv {

namespace {

QWidget* BoxParent()
{
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    return QApplication::activeWindow();
}

}  // namespace

TBoxAnswer TWidgetSink::Show(const TBoxRequest& r)
{
    QWidget* parent = BoxParent();
    const QString title = r.Title.isEmpty() ? QStringLiteral("Kiv-Net Controller Service") : r.Title;
    TBoxAnswer a;
    switch (r.Kind) {
    case TBoxRequest::Error: {
        QApplication::beep();
        QMessageBox box(QMessageBox::Critical, title, r.Text, QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("ErrorBox"));
        if (!r.Detail.isEmpty())
            box.setDetailedText(r.Detail);
        box.exec();
        a.Accepted = true;
        break;
    }
    case TBoxRequest::Warning:
        QApplication::beep();
        QMessageBox::warning(parent, title, r.Text, QMessageBox::Ok);
        a.Accepted = true;
        break;
    case TBoxRequest::Information:
        QMessageBox::information(parent, title, r.Text, QMessageBox::Ok);
        a.Accepted = true;
        break;
    case TBoxRequest::Question:
        a.Accepted = QMessageBox::question(parent, title, r.Text, QMessageBox::Yes | QMessageBox::No) ==
                     QMessageBox::Yes;
        break;
    case TBoxRequest::InputText: {
        QInputDialog dialog(parent);
        dialog.setWindowTitle(title);
        dialog.setLabelText(r.Text);
        dialog.setTextValue(r.Value);
        FitWindowTitle(&dialog);
        a.Accepted = dialog.exec() == QDialog::Accepted;
        a.Value = a.Accepted ? dialog.textValue() : QString();
        break;
    }
    case TBoxRequest::OpenFile:
    case TBoxRequest::SaveFile: {
        QFileDialog dialog(parent, r.Title);
        dialog.setNameFilters(DialogFilters(r.Filter));
        dialog.setDefaultSuffix(r.DefaultSuffix);
        if (r.Kind == TBoxRequest::OpenFile) {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            dialog.setFileMode(r.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            if (!r.Value.isEmpty())
                dialog.selectFile(r.Value);
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            a.Accepted = true;
            a.Value = dialog.selectedFiles().front();
        }
        break;
    }
    }
    return a;
}

void DrawNeedle(QPainter& painter, const QRect& rect, const QColor& pen, const QColor& fill, int value, int maximum)
{
    painter.fillRect(rect, fill);
    const TNeedle n = NeedleGeometry(rect, value, maximum);
    painter.setPen(pen);
    painter.drawLine(n.Centre, n.Tip);
}

bool CheckSerialEdit(QLineEdit* edit, TSerialNumber& sn)
{
    TSerialNumber parsed{};
    bool ok = false;
    try {
        ok = ParseSerialNumber(edit->text().toStdString(), parsed);
    } catch (...) {
        ok = false;
    }
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, ok ? QApplication::palette().color(QPalette::Base) : QColor(255, 255, 0));
    edit->setPalette(p);
    if (ok)
        sn = parsed;
    return ok;
}

void ShowNotAvailable(const QString& what)
{
    ShowInfoBox(what + QStringLiteral("\n") + _("Questa funzione non è ancora disponibile in questa versione del programma."));
}

int TitleWidth(const QString& title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + TitleBarAllowance;
}

void FitWindowTitle(QWidget* window)
{
    // A dialog that builds its controls late (an input box) has them now;
    // a layout that fixes the window's minimum would undo the one set here.
    window->minimumSizeHint();
    if (QLayout* layout = window->layout();
        layout && (layout->sizeConstraint() == QLayout::SetMinAndMaxSize ||
                   layout->sizeConstraint() == QLayout::SetMinimumSize))
        layout->setSizeConstraint(QLayout::SetDefaultConstraint);
    const int width = TitleWidth(window->windowTitle());
    window->setMinimumWidth(std::max(width, window->minimumSizeHint().width()));
    if (window->width() < width)
        window->resize(width, window->height());
}

void CentreOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

}  // namespace kiv
