// The wait notice shown while a long operation runs.
#ifndef KIV_TWAITPLEASEFRM_H
#define KIV_TWAITPLEASEFRM_H

#include <QDialog>
#include <memory>

#include "Orslocalize.h"

namespace Ui { class TWaitPleaseFrm; }

namespace kiv {

class TWaitPleaseFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TWaitPleaseFrm(QWidget* parent = nullptr);
    ~TWaitPleaseFrm() override;
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TWaitPleaseFrm> ui;
};

}  // namespace kiv

#endif
