/*
 * Edits one relay record. Execute gets the values and limits from RelayDialogValues, Show writes
 * them into the controls and Read collects them back. Changing the board spin box recomputes the
 * values through RelayDialogBoardChanged and redraws them. Filling stops Show's own updates from
 * re-entering that handler. On OK, RelayDialogResult checks the values against the rules and the
 * relay's own node before the copy is written to the caller's record. Relay, Rules and Self are
 * set only while exec() runs.
 */
#include "TEditOutputFrm.h"

#include "Guarded.h"
#include "MessageSink.h"
#include "ui_TEditOutputFrm.h"

namespace kiv {

TEditOutputFrm::TEditOutputFrm(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TEditOutputFrm>())
{
    ui->setupUi(this);
    connect(ui->OkBtn, &QPushButton::clicked, this, GuardedSlot(this, &TEditOutputFrm::OkBtnClick));
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // Board changes made by the user recompute the other fields; changes made by Show are ignored
    // through Filling.
    connect(ui->BoardSe, &QSpinBox::valueChanged, this, [this] {
        Guarded([this] {
            if (!Filling)
                BoardSeChange();
        });
    });
}

TEditOutputFrm::~TEditOutputFrm() = default;

void TEditOutputFrm::Show(const TRelayDialogValues& v)
{
    // setRange and setValue on BoardSe can emit valueChanged, and this flag keeps BoardSeChange
    // from running during its own redraw.
    Filling = true;
    ui->NomeEb->setText(QString::fromStdString(v.Name));
    ui->SnEb->setText(QString::fromStdString(v.Serial));
    ui->BoardSe->setRange(v.BoardMin, v.BoardMax);
    ui->BoardSe->setValue(v.Board);
    ui->BoardSe->setEnabled(v.BoardEnabled);
    // The upper bound is raised to ReleMin when ReleMax is smaller. For example, a minimum of 1
    // and a maximum of 0 gives the range 1 to 1, so the box never gets an inverted range.
    ui->ReleSe->setRange(v.ReleMin, std::max(v.ReleMin, v.ReleMax));
    ui->ReleSe->setValue(v.Rele);
    ui->ReleSe->setEnabled(v.ReleEnabled);
    ui->PolaritaRg1->setChecked(v.Inverted);
    ui->PolaritaRg0->setChecked(!v.Inverted);
    ui->AbilitaTimerCb->setChecked(v.Timed);
    ui->DurataSb->setValue(v.Time);
    Filling = false;
}

TRelayDialogValues TEditOutputFrm::Read() const
{
    TRelayDialogValues v = Values;
    v.Name = ui->NomeEb->text().toStdString();
    v.Serial = ui->SnEb->text().toStdString();
    v.Board = ui->BoardSe->value();
    v.Rele = ui->ReleSe->value();
    v.Inverted = ui->PolaritaRg1->isChecked();
    v.Timed = ui->AbilitaTimerCb->isChecked();
    v.Time = ui->DurataSb->value();
    return v;
}

void TEditOutputFrm::BoardSeChange()
{
    // Reads the controls first, so edits in the other fields survive the recomputation and the
    // redraw.
    Values = Read();
    RelayDialogBoardChanged(Values, Limits);
    Show(Values);
}

bool TEditOutputFrm::Execute(TRelayRecord& relay, TRelayLimits limits, const TOutputEditor* rules,
                             const TOutputNode* self)
{
    const std::optional<TRelayDialogValues> values = RelayDialogValues(relay, limits);
    // With no values, the dialog is never shown and false is returned.
    if (!values)
        return false;
    Values = *values;
    Limits = limits;
    Relay = &relay;
    Rules = rules;
    Self = self;
    Show(Values);
    ui->NomeEb->setFocus();
    const bool ok = exec() == QDialog::Accepted;
    // Cleared after exec, so OkBtnClick has no record, rules or node outside a running dialog.
    Relay = nullptr;
    Rules = nullptr;
    Self = nullptr;
    return ok;
}

void TEditOutputFrm::showEvent(QShowEvent* event)
{
    // FormShow: the controller's relays show no serial number.
    ui->SnEb->setVisible(Values.ShowSerial);
    ui->SnLb->setVisible(Values.ShowSerial);
    QDialog::showEvent(event);
}

void TEditOutputFrm::OkBtnClick()
{
    if (!Relay)
        return;
    TRelayRecord result = *Relay;
    const TEditOutcome outcome = RelayDialogResult(Read(), result, Rules, Self);
    // A wrong serial closes the dialog as cancelled. Other refusals keep it open.
    if (outcome.Message == MsgWrongSerial) {
        ShowErrorBox(_(outcome.Message));
        reject();
        return;
    }
    if (!outcome.Done) {
        // An address in use: the user picks another.
        ShowErrorBox(_(outcome.Message));
        return;
    }
    *Relay = result;
    accept();
}

void TEditOutputFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
