// The event log frame: its grid as the form names it, rows painted in the
// colour of their code, the current row selected and scrolled into view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableView>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TShowSigFrm.h"
#include "TUsrOptions.h"

using namespace kiv;

namespace {

TSignalEvent AlarmStart()
{
    TSignalEvent e{};
    e.SerialNumber = {5, 0, 1};
    e.Line = 3;
    e.EvFlags = 0x24;
    return e;
}

class ShowSigFrmTest : public ::testing::Test {
protected:
    // The height fits twelve 16-pixel rows plus 40 pixels, so the 100 rows added in a test below
    // cannot fit and the grid has to scroll.
    ShowSigFrmTest() : Frame(Colors(), nullptr)
    {
        // Wide enough for every column as this system's font fits them.
        Frame.resize(900, 16 * 12 + 40);
        Frame.show();
        Grid = Frame.findChild<QTableView*>("LogGr");
    }
    // The colour values put red in the low byte: 0x0000FF is painted as QColor(255, 0, 0).
    static TLogColors Colors()
    {
        TLogColors c;
        c.AlarmColor = 0x0000FF;     // red
        c.GenSigColor = 0x00FF00;    // green
        c.TitleColor = 0xFFFFFF;
        return c;
    }
    // Events are processed first so that pending repaints happen. The pixel is taken near the
    // cell's bottom edge rather than its centre, where text may be drawn.
    QColor PixelOfRow(int modelRow, int column)
    {
        QApplication::processEvents();
        const QRect cell = Grid->visualRect(Grid->model()->index(modelRow, column));
        const QImage image = Grid->viewport()->grab().toImage();
        return image.pixelColor(cell.center().x(), cell.bottom() - 1);
    }

    TShowSigFrm Frame;
    QTableView* Grid = nullptr;
};

}  // namespace

TEST_F(ShowSigFrmTest, GridAsTheFormNamesIt)
{
    ASSERT_NE(Grid, nullptr);
    // The model always holds this many rows, even before any row is added.
    EXPECT_EQ(Grid->model()->rowCount(), 21999);
    EXPECT_EQ(Grid->model()->columnCount(), 5);
    // The form's widths are minimums; every column also fits its title.
    const int widths[] = {126, 165, 28, 133, 40};
    for (int c = 0; c < 5; ++c) {
        EXPECT_GE(Grid->columnWidth(c), widths[c]);
        EXPECT_GE(Grid->columnWidth(c), Grid->horizontalHeader()->sectionSizeHint(c));
    }
    // A time of this system's date format is never cut.
    const QString time = Grid->model()->index(0, 0).data().toString();
    // The width check applies only if row 0 has a time.
    if (!time.isEmpty()) {
        EXPECT_GE(Grid->columnWidth(0), Grid->fontMetrics().horizontalAdvance(time));
    }
    EXPECT_EQ(Grid->verticalHeader()->defaultSectionSize(), 16);
    EXPECT_FALSE(Grid->verticalHeader()->isVisible());
    EXPECT_EQ(Grid->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(Grid->model()->headerData(3, Qt::Horizontal).toString(), "Tipo/Desc.");
}

TEST_F(ShowSigFrmTest, RowsArePaintedInTheColourOfTheirCode)
{
    Frame.AddEventAt(AlarmStart(), 1);
    Frame.AddTextRow("Power-on", 2);
    TSignalEvent odd = AlarmStart();
    odd.EvFlags = 0x07;  // code 7: no colour
    Frame.AddEventAt(odd, 3);
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(PixelOfRow(0, c), QColor(255, 0, 0)) << c;
        EXPECT_EQ(PixelOfRow(1, c), QColor(0, 255, 0)) << c;
    }
    // A row whose code has no colour must show neither the alarm colour nor the general colour.
    const QColor plain = PixelOfRow(2, 1);
    EXPECT_NE(plain, QColor(255, 0, 0));
    EXPECT_NE(plain, QColor(0, 255, 0));
}

TEST_F(ShowSigFrmTest, CurrentRowIsSelectedAndKeptInView)
{
    // CurrentRow counts from 1 while the view's index counts from 0. An empty grid is at index 0,
    // and after 100 rows CurrentRow is 101 with index 100 selected.
    EXPECT_EQ(Grid->currentIndex().row(), 0);
    for (int i = 0; i < 100; ++i)
        Frame.AddTextRow("r", i);
    QApplication::processEvents();
    EXPECT_EQ(Frame.CurrentRow(), 101);
    EXPECT_EQ(Grid->currentIndex().row(), 100);
    EXPECT_TRUE(Grid->selectionModel()->isRowSelected(100, {}));
    const QRect current = Grid->visualRect(Grid->currentIndex());
    EXPECT_TRUE(Grid->viewport()->rect().contains(current)) << "the current row is fully visible";
    EXPECT_GT(Grid->verticalScrollBar()->value(), 0);

    // Clearing the log returns the current row to 1 and scrolls back to the top.
    Frame.ClearLog();
    QApplication::processEvents();
    EXPECT_EQ(Frame.CurrentRow(), 1);
    EXPECT_EQ(Grid->currentIndex().row(), 0);
    EXPECT_EQ(Grid->verticalScrollBar()->value(), 0);
}

TEST_F(ShowSigFrmTest, SelectionStaysOnTheEmptyLastRowOfAFullGrid)
{
    for (int i = 0; i < TEventLogModel::KeptRows + 5; ++i)
        Frame.AddTextRow("r", i);
    QApplication::processEvents();
    // Adding more rows than the grid keeps leaves the current row on the grid's last row, which is
    // empty and holds no data.
    EXPECT_EQ(Frame.CurrentRow(), 21999);
    EXPECT_EQ(Grid->currentIndex().row(), 21998);
    EXPECT_FALSE(Grid->currentIndex().data().isValid());
    EXPECT_TRUE(Grid->viewport()->rect().contains(Grid->visualRect(Grid->currentIndex())));
}

TEST(ShowSigFrmOptions, ColoursComeFromTheOptionsFileWhichIsCompleted)
{
    // The options file is written with only the alarm colour, so reading it has to fill in every
    // other key.
    const std::string path = TUsrOptions::OptionsFileName();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "[Signaling Grid]\r\nAlarm Color=65280\r\n";
    }
    // Built with the defaults; its window hands it the colours the program read.
    TShowSigFrm frame;
    // A frame built without colours uses the defaults until SetColors gives it the colours read
    // from the options.
    EXPECT_EQ(frame.Model().Colors().TitleColor, DefaultTitleColor);
    frame.SetColors(TLogColors::FromOptions(TUsrOptions::ReadNormalised()));
    EXPECT_EQ(frame.Model().Colors().AlarmColor, 65280);
    EXPECT_EQ(frame.Model().Colors().TitleColor, DefaultTitleColor);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Reading the options normalised writes the missing keys back into the file, as the Changes
    // Color line shows.
    EXPECT_NE(text.str().find("Changes Color=15790278"), std::string::npos) << text.str();
    // The file is removed so that later tests do not read these options.
    std::filesystem::remove(path);
}

int main(int argc, char** argv)
{
    // Also when CTest lists the tests, which it does without the test's environment.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
