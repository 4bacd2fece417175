/*
 * Lets the user choose the serial port. Execute rebuilds one radio button per port reported by the
 * lister, two per grid row. After OK it copies the checked button's port number into the caller's
 * value.
 */
#include "TOpzioniSerialeFrm.h"

#include <QRadioButton>

#include "ui_TOpzioniSerialeFrm.h"

namespace kiv {

TOpzioniSerialeFrm::TOpzioniSerialeFrm(QWidget* parent, TPortLister lister)
    : QDialog(parent), ui(std::make_unique<Ui::TOpzioniSerialeFrm>()), Lister(std::move(lister))
{
    ui->setupUi(this);
    if (!Lister)
        Lister = [] { return ListSerialPorts(); };
    connect(ui->OkBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TOpzioniSerialeFrm::~TOpzioniSerialeFrm() = default;

bool TOpzioniSerialeFrm::Execute(int32_t& port)
{
    for (QRadioButton* b : Items)
        delete b;
    Items.clear();
    auto* grid = static_cast<QGridLayout*>(ui->CommRG->layout());
    std::vector<int> listed;
    for (const TSerialPortInfo& info : Lister()) {
        const int n = info.ComPort;
        // Ports outside 1 to MaxListedPort are skipped, as are repeats of a number already listed,
        // so two paths reported as COM3 give one button.
        if (n < 1 || n > MaxListedPort || std::find(listed.begin(), listed.end(), n) != listed.end())
            continue;
        listed.push_back(n);
        auto* b = new QRadioButton(QStringLiteral("COM%1").arg(n), ui->CommRG);
        b->setObjectName(QStringLiteral("CommRG_COM%1").arg(n));
        b->setProperty("ComPort", n);
        b->setToolTip(QString::fromStdString(info.Path));
        b->setAutoExclusive(true);
        const int i = static_cast<int>(Items.size());
        // Buttons fill left, then right. Example: the third button (i = 2) goes to row 1, column
        // 0.
        grid->addWidget(b, i / 2, i % 2);
        Items.push_back(b);
        if (n == port)
            b->setChecked(true);
    }
    // Closed without OK (the title bar's button): the port stays.
    if (exec() != QDialog::Accepted)
        return true;
    for (QRadioButton* b : Items)
        if (b->isChecked())
            port = b->property("ComPort").toInt();
    return true;
}

void TOpzioniSerialeFrm::Retranslate() { ui->retranslateUi(this); }

}  // namespace kiv
