/*
 * Turns the message sink's box requests into Qt message boxes, input dialogs and file dialogs, and
 * adds small widget helpers: drawing the activity needle, colouring a serial number edit by
 * whether it parses, and the not-yet-available notice. Show picks its parent window through
 * BoxParent, then answers with a TBoxAnswer.
 */
#include "UtWidgets.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>

#include "Needle.h"
#include "Orslocalize.h"

namespace kiv {

namespace {

// A box opened over an open modal dialog must take that dialog as parent, or it could fall behind
// it; with no modal widget it uses the active window, which may be null.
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
    // Only message and input boxes fall back to the fixed program title; the file dialogs below
    // take r.Title as it is.
    const QString title = r.Title.isEmpty() ? QStringLiteral("Kiv-Net Controller Service") : r.Title;
    // Each case sets Accepted; only the input and file cases also set Value, so for the other
    // kinds Value keeps TBoxAnswer's default.
    TBoxAnswer a;
    switch (r.Kind) {
    case TBoxRequest::Error:
        QApplication::beep();
        QMessageBox::critical(parent, title, r.Text, QMessageBox::Ok);
        a.Accepted = true;
        break;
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
        bool ok = false;
        a.Value = QInputDialog::getText(parent, title, r.Text, QLineEdit::Normal, r.Value, &ok);
        a.Accepted = ok;
        break;
    }
    case TBoxRequest::OpenFile:
    case TBoxRequest::SaveFile: {
        QFileDialog dialog(parent, r.Title);
        dialog.setNameFilters(DialogFilters(r.Filter));
        dialog.setDefaultSuffix(r.DefaultSuffix);
        if (r.Kind == TBoxRequest::OpenFile) {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
            // MustExist is read only when opening; saving always accepts any name.
            dialog.setFileMode(r.MustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setFileMode(QFileDialog::AnyFile);
            if (!r.Value.isEmpty())
                dialog.selectFile(r.Value);
        }
        // Accepted alone is not enough: with no selected file the answer stays not accepted.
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
    // NeedleGeometry turns value out of maximum into a centre and a tip inside rect; the fill
    // first wipes the previous needle.
    const TNeedle n = NeedleGeometry(rect, value, maximum);
    painter.setPen(pen);
    painter.drawLine(n.Centre, n.Tip);
}

bool CheckSerialEdit(QLineEdit* edit, TSerialNumber& sn)
{
    TSerialNumber parsed{};
    bool ok = false;
    // A parser that throws counts as an invalid number, so the edit turns yellow instead of the
    // exception leaving here.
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

// The shown text is what, then a line break, then the translated sentence saying the function is
// not yet available.
void ShowNotAvailable(const QString& what)
{
    ShowInfoBox(what + QStringLiteral("\n") + _("Questa funzione non è ancora disponibile in questa versione del programma."));
}

}  // namespace kiv
