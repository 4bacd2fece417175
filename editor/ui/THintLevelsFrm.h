// The causes dialog ("Cause di segnalazione"): a signalling cause gives
// the alarm dialog its type and level.
#ifndef KIV_THINTLEVELSFRM_H
#define KIV_THINTLEVELSFRM_H

#include <QDialog>

#include <memory>

#include "Orslocalize.h"

namespace Ui { class THintLevelsFrm; }

namespace kiv {

class THintLevelsFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit THintLevelsFrm(QWidget* parent = nullptr);
    ~THintLevelsFrm() override;

    // True on OK with a cause selected: cause is its row in SignalCauses.
    bool Execute(int& cause);
    void Retranslate() override;

private:
    void FillCauses();

    std::unique_ptr<Ui::THintLevelsFrm> ui;
};

}  // namespace kiv

#endif
