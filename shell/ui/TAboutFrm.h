// Program information: product, version, legal notice, company, and the
// controller's firmware when there is one.
#ifndef KIV_TABOUTFRM_H
#define KIV_TABOUTFRM_H

#include <QDialog>
#include <cstdint>
#include <memory>

#include "Orslocalize.h"

namespace Ui { class TAboutFrm; }

namespace kiv {

class TAboutFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TAboutFrm(QWidget* parent = nullptr);
    ~TAboutFrm() override;

    // firmware 0 hides "Versione Firmware:".
    void Execute(uint32_t firmwareVersion);
    // What Execute shows, without showing the window.
    void Fill(uint32_t firmwareVersion);
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TAboutFrm> ui;
    uint32_t Firmware = 0;
};

}  // namespace kiv

#endif
