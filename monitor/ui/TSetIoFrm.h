// The "Setta I/O" dialog: which relay (or input) of a unit to switch, and to
// which state. Its Execute fills the 15-byte set I/O record the main window
// sends with the engine's SetIo.
#ifndef KIV_TSETIOFRM_H
#define KIV_TSETIOFRM_H

#include <QDialog>
#include <memory>

#include "NetData.h"
#include "Orslocalize.h"

namespace Ui {
class TSetIoFrm;
}

namespace kiv {

class TSetIoFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // Kind bits of the record the caller prepares.
    static constexpr uint8_t KindOutputs = 2;
    static constexpr uint8_t KindInputs = 3;

    explicit TSetIoFrm(QWidget* parent = nullptr);
    ~TSetIoFrm() override;

    // Relay mode when the record's Kind is 2, input mode otherwise. On OK the
    // record carries the expansion, the request flags and the masks of the
    // chosen number (its serial number is the caller's); true on OK.
    bool Execute(TSignalEvent& record, int unitIndex);
    void Retranslate() override;

    // What OK writes: byte 7 the expansion, byte 8 outputs with DataEvent,
    // bytes 9-10 the bit of number (1..16), bytes 11-12 the same when on.
    static void FillRecord(TSignalEvent& record, int number, int expansion, bool on);

private:
    void ShowMode();
    std::unique_ptr<Ui::TSetIoFrm> ui;
    bool RelayMode = true;
};

}  // namespace kiv

#endif
