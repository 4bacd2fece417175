// The serial port of direct connections, chosen among the ports the machine has.
#ifndef KIV_TOPZIONISERIALEFRM_H
#define KIV_TOPZIONISERIALEFRM_H

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Orslocalize.h"
#include "SerialPorts.h"

class QRadioButton;
namespace Ui { class TOpzioniSerialeFrm; }

namespace kiv {

// Ports offered: COM1 to COM25.
constexpr int MaxListedPort = 25;

class TOpzioniSerialeFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    using TPortLister = std::function<std::vector<TSerialPortInfo>()>;
    // lister: the ports present (the link library's list when none is given).
    explicit TOpzioniSerialeFrm(QWidget* parent = nullptr, TPortLister lister = {});
    ~TOpzioniSerialeFrm() override;

    // Lists the ports, preselects port; after OK port is the selected one
    // (unchanged when none is or the window was closed otherwise). Always true.
    bool Execute(int32_t& port);
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TOpzioniSerialeFrm> ui;
    TPortLister Lister;
    std::vector<QRadioButton*> Items;
};

}  // namespace kiv

#endif
