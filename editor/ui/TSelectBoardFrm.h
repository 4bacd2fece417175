// The board selection dialog ("Seleziona scheda"): one unit of the
// configuration, among those whose type has the asked capabilities.
#ifndef KIV_TSELECTBOARDFRM_H
#define KIV_TSELECTBOARDFRM_H

#include <QDialog>

#include <memory>

#include "EditorDialogs.h"
#include "Orslocalize.h"

namespace Ui { class TSelectBoardFrm; }

namespace kiv {

class TSelectBoardFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TSelectBoardFrm(const TEditorEnv& env, QWidget* parent = nullptr);
    ~TSelectBoardFrm() override;

    // The chosen unit: SelectController, SelectMap or a device index; -1
    // after Cancel or without a selection.
    int Execute(const TNetConfig& cfg, int mask);
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TSelectBoardFrm> ui;
    const TEditorEnv& Env;
};

}  // namespace kiv

#endif
