#include "TWaitPleaseFrm.h"

#include "ui_TWaitPleaseFrm.h"

namespace kiv {

TWaitPleaseFrm::TWaitPleaseFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::TWaitPleaseFrm>())
{
    ui->setupUi(this);
    setModal(false);
    setCursor(Qt::WaitCursor);
}

TWaitPleaseFrm::~TWaitPleaseFrm() = default;

void TWaitPleaseFrm::Retranslate()
{
    // The caption is the caller's translated text and stays.
    const QString caption = windowTitle();
    ui->retranslateUi(this);
    setWindowTitle(caption);
}

}  // namespace kiv
