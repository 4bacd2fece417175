// Picks one text from a list.
#ifndef KIV_TLISTBOXSELECTFRM_H
#define KIV_TLISTBOXSELECTFRM_H

#include <QDialog>
#include <QStringList>
#include <memory>

#include "Orslocalize.h"

namespace Ui { class TListBoxSelectFrm; }

namespace kiv {

class TListBoxSelectFrm : public QDialog, public TTranslatable {
    Q_OBJECT
public:
    explicit TListBoxSelectFrm(QWidget* parent = nullptr);
    ~TListBoxSelectFrm() override;

    // index in: the item selected at first; out: the selected item, -1 for
    // none (also after Cancel). True for OK.
    bool Execute(const QString& caption, const QStringList& items, int& index);
    void Retranslate() override;

private:
    std::unique_ptr<Ui::TListBoxSelectFrm> ui;
    QString Caption;
};

}  // namespace kiv

#endif
