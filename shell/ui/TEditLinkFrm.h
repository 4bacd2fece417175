// The connection dialog: serial line, or the KIV protocol over UDP or TCP to
// a host and port.
#ifndef KIV_TEDITLINKFRM_H
#define KIV_TEDITLINKFRM_H

#include <QDialog>
#include <memory>

#include "Orslocalize.h"
#include "kci.h"

namespace Ui { class TEditLinkFrm; }

namespace kiv {

class TPcConfig;
class TListBoxSelectFrm;

class TEditLinkFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // picker: the list of recent hosts.
    explicit TEditLinkFrm(TListBoxSelectFrm& picker, QWidget* parent = nullptr);
    ~TEditLinkFrm() override;

    // Shows the dialog with the kind, host and port of its last use. Only OK
    // changes the record (kind; host, port for a network kind) and puts the
    // host first in the configuration's host history. True for OK.
    bool Execute(SLinkParams& record, TPcConfig* config);
    void Retranslate() override;

    // Closing with OK is refused while a network kind has no host.
    void accept() override;

private:
    void TipoCollRgClick();
    void MruBtnClick();
    int SelectedKind() const;  // 0 serial, 1 UDP, 2 TCP, -1 none

    std::unique_ptr<Ui::TEditLinkFrm> ui;
    TListBoxSelectFrm& Picker;
    TPcConfig* Config = nullptr;
};

}  // namespace kiv

#endif
