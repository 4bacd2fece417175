// The history download window: runs the download task on its thread while
// it shows the progress, lets the user abort, and saves what arrived as a
// history file with a note. "Events.Dat" in the current folder always gets
// the records.
#ifndef KIV_TDOWNLOADFRM_H
#define KIV_TDOWNLOADFRM_H

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Orslocalize.h"
#include "TDownLoadTask.h"

namespace Ui {
class TDownloadFrm;
}

namespace kiv {

class TKivNetController;
class TWaitPleaseFrm;

class TDownloadFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // wait: the notice shown while an aborted download lets the link go.
    explicit TDownloadFrm(TWaitPleaseFrm& wait, QWidget* parent = nullptr);
    ~TDownloadFrm() override;

    // Runs the whole download modally: Accepted when it ended by itself,
    // Rejected when the user aborted it.
    int Execute(TKivNetController& engine);

    void Retranslate() override;

    // The task of the running download, or none.
    const TDownLoadTask* Task() const { return DownTask.get(); }

    void BitBtn1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void Timer1Timer();
    void ShowProgress(uint32_t received, uint32_t size);
    // The save dialog, the note and the file; false when writing failed.
    bool SaveStep();
    // Stops the task and gives the engine its link back, behind the wait
    // notice when the task is still inside a request.
    void StopTask();

    std::unique_ptr<Ui::TDownloadFrm> ui;
    TWaitPleaseFrm& Wait;
    QTimer Timer1;
    std::unique_ptr<TDownLoadTask> DownTask;
    std::vector<uint8_t> Stream;
    TKivNetController* Engine = nullptr;
    bool Aborting = false;
    // Last progress handed to the window, in ms of the steady clock.
    std::atomic<int64_t> LastReport{0};
};

}  // namespace kiv

#endif
