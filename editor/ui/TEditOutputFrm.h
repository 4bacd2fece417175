// The relay dialog ("Editor Uscite"): name, address, polarity and timer of
// one output relay.
#ifndef KIV_TEDITOUTPUTFRM_H
#define KIV_TEDITOUTPUTFRM_H

#include <QDialog>

#include <memory>

#include "EditorDialogs.h"
#include "Orslocalize.h"

namespace Ui { class TEditOutputFrm; }

namespace kiv {

class TEditOutputFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TEditOutputFrm(QWidget* parent = nullptr);
    ~TEditOutputFrm() override;

    // True on OK: relay holds the dialog's values. Not shown (false) when
    // the unit has neither own relays nor expansions. With the outputs
    // rules and the relay's own node, an address another relay of the unit
    // uses is refused and the dialog stays open.
    bool Execute(TRelayRecord& relay, TRelayLimits limits, const TOutputEditor* rules = nullptr,
                 const TOutputNode* self = nullptr);
    void Retranslate() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BoardSeChange();
    void OkBtnClick();
    void Show(const TRelayDialogValues& values);
    TRelayDialogValues Read() const;

    std::unique_ptr<Ui::TEditOutputFrm> ui;
    TRelayDialogValues Values;
    TRelayLimits Limits;
    TRelayRecord* Relay = nullptr;
    const TOutputEditor* Rules = nullptr;
    const TOutputNode* Self = nullptr;
    bool Filling = false;
};

}  // namespace kiv

#endif
