// The board dialog ("Scheda"): name, serial number, part number and the
// disabled flag of one device entry.
#ifndef KIV_TEDITBOARDFRM_H
#define KIV_TEDITBOARDFRM_H

#include <QDialog>
#include <QPalette>

#include <memory>

#include "EditorDialogs.h"
#include "Orslocalize.h"

namespace Ui { class TEditBoardFrm; }

namespace kiv {

class TEditBoardFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TEditBoardFrm(const TEditorEnv& env, QWidget* parent = nullptr);
    ~TEditBoardFrm() override;

    // True on OK with a valid serial number and a part number; entry then
    // holds the dialog's values. Otherwise entry is as it was.
    bool Execute(TDeviceEntry& entry);
    void Retranslate() override;

private:
    // SnEbChange: yellow while the text is no serial number.
    void SnEbChange();

    std::unique_ptr<Ui::TEditBoardFrm> ui;
    const TEditorEnv& Env;
    QPalette NormalPalette;
};

}  // namespace kiv

#endif
