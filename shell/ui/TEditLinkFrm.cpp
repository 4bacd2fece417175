/*
 * Runs the connection dialog. Execute stores the configuration, shows the dialog modally and,
 * after OK, writes the chosen kind, host and port into the caller's record. SelectedKind reads the
 * three radio buttons. Its result drives the enabling of the network group, the host check in
 * accept and the record update. Config is set by Execute, so the history button, which can only be
 * pressed while the dialog runs, can read the host list from it.
 */
#include "TEditLinkFrm.h"


#include "LinkSetup.h"
#include "TListBoxSelectFrm.h"
#include "TPcConfig.h"
#include "Guarded.h"
#include "Orslocalize.h"
#include "ui_TEditLinkFrm.h"

namespace kiv {

TEditLinkFrm::TEditLinkFrm(TListBoxSelectFrm& picker, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TEditLinkFrm>()), Picker(picker)
{
    ui->setupUi(this);
    ui->HostNameEb->clear();
    // OK goes through the overridden accept, so a network kind with an empty host keeps the dialog
    // open.
    connect(ui->OkBtn, &QPushButton::clicked, this, [this] { Guarded([this] { accept(); }); });
    connect(ui->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    for (QRadioButton* b : {ui->TipoCollRg0, ui->TipoCollRg1, ui->TipoCollRg2})
        connect(b, &QRadioButton::toggled, this, [this] { Guarded([this] { TipoCollRgClick(); }); });
    connect(ui->MruBtn, &QToolButton::clicked, this, [this] { Guarded([this] { MruBtnClick(); }); });
}

TEditLinkFrm::~TEditLinkFrm() = default;

int TEditLinkFrm::SelectedKind() const
{
    if (ui->TipoCollRg0->isChecked())
        return 0;
    if (ui->TipoCollRg1->isChecked())
        return 1;
    if (ui->TipoCollRg2->isChecked())
        return 2;
    return -1;
}

void TEditLinkFrm::TipoCollRgClick() { ui->GruppoTcpIp->setEnabled(SelectedKind() > 0); }

void TEditLinkFrm::MruBtnClick()
{
    if (!Config)
        return;
    QStringList hosts;
    for (const std::string& h : Config->IpHistory)
        if (!h.empty())
            hosts << QString::fromStdString(h);
    if (hosts.isEmpty())
        return;
    int index = 0;
    // The picker starts on the first host. A result of -1 (nothing selected) or Cancel leaves the
    // host box as it was.
    if (Picker.Execute(_("History"), hosts, index) && index >= 0)
        ui->HostNameEb->setText(hosts[index]);
}

void TEditLinkFrm::accept()
{
    if (SelectedKind() > 0 && ui->HostNameEb->text().trimmed().isEmpty())
        return;
    QDialog::accept();
}

bool TEditLinkFrm::Execute(SLinkParams& record, TPcConfig* config)
{
    Config = config;
    // No toggle fires before exec, so the network group's enabled state is set here from the
    // buttons as the last run left them.
    TipoCollRgClick();
    const bool ok = exec() == QDialog::Accepted;
    if (!ok)
        return false;
    const int kind = SelectedKind();
    if (kind == 0) {
        record.LinkKind = lkCom;
    } else if (kind > 0) {
        const std::string host = ui->HostNameEb->text().trimmed().toStdString();
        record.LinkKind = kind == 1 ? lkBfUdp : lkBfTcp;
        SetHost(record, host, ui->PortSe->value());
        if (config)
            AddToHistory(host, config->IpHistory);
    }
    return true;
}

void TEditLinkFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
