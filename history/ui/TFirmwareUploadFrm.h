// The firmware upload window: checks the image file, runs the upload task
// on its thread with a progress bar, and closes by itself a second after
// the end, reporting a failure by its number. The user cannot close it
// while the controller is being programmed.
#ifndef KIV_TFIRMWAREUPLOADFRM_H
#define KIV_TFIRMWAREUPLOADFRM_H

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <memory>

#include "Orslocalize.h"
#include "TUploadTask.h"

namespace Ui {
class TFirmwareUploadFrm;
}

namespace kiv {

class TKivNetController;

// "Errore in programmazione (N)" and what the number means, translated.
QString UploadErrorMessage(int32_t code);

class TFirmwareUploadFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TFirmwareUploadFrm(QWidget* parent = nullptr);
    ~TFirmwareUploadFrm() override;

    // Checks and uploads the image file; returns the result code (0 when the
    // controller took the image and came back; -1 when the file was refused
    // and nothing was sent).
    int32_t Execute(TKivNetController& engine, const QString& fileName);
    // The upload's waits; tests shorten them.
    void SetTimings(const TUploadTimings& timings) { Timings = timings; }
    const TUploadTimings& GetTimings() const { return Timings; }

    void Retranslate() override;

    int32_t Result = 0;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void FormShow();
    void Report(int32_t position, int32_t max);
    void Timer1Timer();
    void ShowPhase();

    std::unique_ptr<Ui::TFirmwareUploadFrm> ui;
    QTimer Timer1;
    QTimer PhaseTimer;
    TKivNetController* Engine = nullptr;
    QString FileName;
    std::unique_ptr<TUploadTask> Task;
    TUploadTimings Timings;
    bool Prepared = false;
    bool Closing = false;
};

}  // namespace kiv

#endif
