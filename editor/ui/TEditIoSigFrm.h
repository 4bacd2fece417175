// The I/O signal dialog ("Edit segnalazione di I/O"): which input of the
// source switches the output, and in which state.
#ifndef KIV_TEDITIOSIGFRM_H
#define KIV_TEDITIOSIGFRM_H

#include <QDialog>

#include <memory>

#include "EditorDialogs.h"
#include "Orslocalize.h"

namespace Ui { class TEditIoSigFrm; }

namespace kiv {

class TEditIoSigFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TEditIoSigFrm(QWidget* parent = nullptr);
    ~TEditIoSigFrm() override;

    // Sets the signal's I/O bit before showing; offers at most 16 inputs.
    // True on OK with an input chosen; OK without one is refused with a
    // message and the dialog stays open.
    bool Execute(TSignalRecord& signal, int inputs);
    void Retranslate() override;

private:
    void OkBtnClick();
    TIoDialogValues Read() const;

    std::unique_ptr<Ui::TEditIoSigFrm> ui;
    TIoDialogValues Values;
    TSignalRecord* Signal = nullptr;
};

}  // namespace kiv

#endif
