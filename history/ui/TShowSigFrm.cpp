#include "TShowSigFrm.h"

#include <algorithm>

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "Guarded.h"
#include "ProgramContext.h"
#include "ui_TShowSigFrm.h"

namespace kiv {

namespace {

QColor ToQColor(int32_t c) { return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c)); }

// Every cell of a coded row is filled with the row's colour and written in
// black, one pixel in from the corner; other cells keep the view's colours.
// A vertical line closes each cell.
class TLogCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant background = index.data(Qt::BackgroundRole);
        if (background.isValid()) {
            painter->fillRect(option.rect, background.value<QColor>());
            painter->setPen(Qt::black);
            painter->drawText(option.rect.adjusted(1, 1, -1, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                              index.data(Qt::DisplayRole).toString());
        } else {
            QStyledItemDelegate::paint(painter, option, index);
        }
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    }
};

}  // namespace

TShowSigFrm::TShowSigFrm(QWidget* parent) : TShowSigFrm(TLogColors::FromOptions(DefaultUsrOptions()), parent) {}

TShowSigFrm::TShowSigFrm(const TLogColors& colors, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TShowSigFrm>())
{
    ui->setupUi(this);
    Setup(colors);
}

TShowSigFrm::~TShowSigFrm() = default;

void TShowSigFrm::Setup(const TLogColors& colors)
{
    Log = new TEventLogModel(this);
    Log->SetColors(colors);
    ui->LogGr->setModel(Log);
    ui->LogGr->setItemDelegate(new TLogCellDelegate(ui->LogGr));
    QHeaderView* header = ui->LogGr->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    const QColor title = ToQColor(colors.TitleColor);
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background-color: %1; color: black; }")
                              .arg(title.name()));
    SetColumnWidths({126, 165, 28, 133, 40});
    connect(Log, &TEventLogModel::CurrentRowChanged, this, [this] { Guarded([this] { ShowCurrentRow(); }); });
    ShowCurrentRow();
}

void TShowSigFrm::SetColumnWidths(const std::array<int, LogColumns>& widths)
{
    Widths = widths;
    FitColumns(false);
}

void TShowSigFrm::FitColumns(bool keepWider)
{
    // The widths are minimums: this system's fonts, the date text and a
    // translated title may be wider, and a cut time or unit is no use.
    static const char* const widest[LogColumns] = {"00 Www 0000 00-00-00:000", "KN-WWWWW 000 - 00.000.000.000.000", "",
                                                   "", "0000#0000"};
    const QFontMetrics metrics(ui->LogGr->font());
    const QHeaderView* header = ui->LogGr->horizontalHeader();
    for (int c = 0; c < LogColumns; ++c) {
        const int text = metrics.horizontalAdvance(QString::fromLatin1(widest[c])) + 8;
        const int width = std::max({Widths[static_cast<size_t>(c)], header->sectionSizeHint(c), text});
        ui->LogGr->setColumnWidth(c, keepWider ? std::max(ui->LogGr->columnWidth(c), width) : width);
    }
}

void TShowSigFrm::SetController(TKivNetController* engine)
{
    Engine = engine;
    Names = engine ? std::make_unique<TControllerUnitNames>(*engine) : nullptr;
    Log->SetController(Names.get());
}

void TShowSigFrm::ClearLog()
{
    Log->ClearLog();
    ui->LogGr->scrollToTop();
    ShowCurrentRow();
}

void TShowSigFrm::ShowCurrentRow()
{
    // Grid row r is model row r - 1 (the titles are the header).
    const int row = Log->CurrentRow() - 1;
    QTableView* grid = ui->LogGr;
    grid->selectionModel()->setCurrentIndex(Log->index(row, 0), QItemSelectionModel::ClearAndSelect |
                                                                    QItemSelectionModel::Rows);
    const int rowHeight = std::max(1, grid->verticalHeader()->defaultSectionSize());
    const int visible = std::max(1, grid->viewport()->height() / rowHeight);
    // The current row becomes the last visible one once it is below the first screen.
    if (Log->CurrentRow() - visible >= 2)
        grid->verticalScrollBar()->setValue(row - visible + 1);
}

void TShowSigFrm::Retranslate()
{
    SetColumnTitles();
    FitColumns(true);
}

}  // namespace kiv
