// The service program, user name and password of each board type that has one.
#ifndef KIV_TEDITPROGSPATHFRM_H
#define KIV_TEDITPROGSPATHFRM_H

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "Orslocalize.h"

namespace Ui { class TEditProgsPathFrm; }

namespace kiv {

class TPcConfig;
class TBoardsInfoFile;
class TInputPasswordFrm;

class TEditProgsPathFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    // prompt: asks for a service program's password.
    explicit TEditProgsPathFrm(TInputPasswordFrm& prompt, QWidget* parent = nullptr);
    ~TEditProgsPathFrm() override;

    // One row per board type of boards with a service program. Only OK
    // copies paths, user names and passwords typed here into config and
    // saves it. True for OK.
    bool Execute(TPcConfig* config, const TBoardsInfoFile& boards);
    void Retranslate() override;

    // Column 1: the file dialog; column 3: the password prompt; column 2
    // is edited in place.
    void EditCell(int row, int column);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetTitles();
    void FitColumns();
    void GridSelectCell();

    std::unique_ptr<Ui::TEditProgsPathFrm> ui;
    TInputPasswordFrm& Prompt;
    std::vector<int> Codes;              // board type of each row
    std::vector<std::string> Passwords;  // of each row, until OK
};

}  // namespace kiv

#endif
