// The history viewer: a file opened and shown through the event log frame,
// narrowed by its filter, exported as CSV (read back by a parser of its
// own), saved as text; hostile files as a table.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include "CsvWriter.h"
#include "HistoryFile.h"
#include "HistoryRecord.h"
#include "MessageSink.h"
#include "THistoryFrm.h"
#include "TShowSigFrm.h"
#include "TWaitPleaseFrm.h"
#include "window_test_base.h"

using namespace kiv;

namespace {

// UnitA and UnitB differ only in their low part, so their formatted serials differ and the unit
// filter lists them as two entries.
const TSerialNumber UnitA{5, 0, 1};
const TSerialNumber UnitB{6, 0, 1};
const TSerialNumber CtrlSerial{0x01020304, 0x0506, 7};

// The event is zero-initialised, so the fields left unset and any data not given are zero. Extra
// data is cut to the size of Data. The body is the type byte followed by the raw bytes of the
// event.
std::vector<uint8_t> EventBody(uint8_t type, const TSerialNumber& sn, uint8_t line, uint8_t flags,
                               std::vector<uint8_t> data = {})
{
    TSignalEvent e{};
    e.SerialNumber = sn;
    e.Line = line;
    e.EvFlags = flags;
    if (!data.empty())
        std::memcpy(e.Data, data.data(), std::min(data.size(), sizeof e.Data));
    std::vector<uint8_t> body{type};
    const auto* p = reinterpret_cast<const uint8_t*>(&e);
    body.insert(body.end(), p, p + sizeof e);
    return body;
}

// Each record is encoded with the given seconds and 0 as the second argument. It is appended right
// after the previous one, so the records lie back to back as in a file body.
void Add(std::vector<uint8_t>& records, uint32_t seconds, const std::vector<uint8_t>& body)
{
    const auto r = EncodeHistoryRecord(seconds, 0, body);
    records.insert(records.end(), r.begin(), r.end());
}

// Nine records, seven of which make a row.
std::vector<uint8_t> SampleRecords()
{
    // The tests address these rows by position from grid row 1: power-on, alarm start of A, tamper
    // of B, restore of B, A's outputs, weather, and the fault of A at 8000. The two records
    // without a row sit between weather and the fault.
    std::vector<uint8_t> r;
    Add(r, 1000, {HistPowerOn});
    Add(r, 2000, EventBody(HistEvent, UnitA, 3, 0x24));             // alarm start, level 2
    Add(r, 3000, EventBody(HistEvent, UnitB, 1, 0x15));             // tamper start
    Add(r, 4000, EventBody(HistEvent, UnitB, 2, 0x01));             // alarm restore
    Add(r, 5000, EventBody(HistIoEvent, UnitA, 0, 0x0A, {0xFF, 0, 3, 0}));  // outputs
    Add(r, 6000, {HistWeather, 1, 0, 0});                           // rain, controller
    Add(r, 6500, {0x99, 1, 2, 3});                                  // unknown type: no row
    Add(r, 6600, {});                                               // no body: no row
    Add(r, 8000, EventBody(HistEvent, UnitA, 255, 0x06));           // fault start, line N/A
    return r;
}

TKdlHeader SampleHeader()
{
    TKdlHeader h;
    h.Serial = CtrlSerial;
    h.DownloadTime = EncodeDateTime(2026, 12, 13, 10, 20, 30);
    h.Note = "Impianto di prova";
    return h;
}

// Seconds go through the same HistoryRecordTime the viewer uses. A bound set on a date edit
// therefore lands exactly on a record's time, which lets the inclusive-bound cases below hit their
// records.
QDateTime QtTime(uint32_t seconds)
{
    const TDateTimeParts p = DecodeDateTime(HistoryRecordTime({seconds, 0, 1}));
    return QDateTime(QDate(p.Year, p.Month, p.Day), QTime(p.Hour, p.Minute, p.Second));
}

// An empty text would match every box, because contains("") is always true. HostileFiles therefore
// passes "\x01", which no expected message holds, so the check can only be true when a box of that
// kind has that text.
bool BoxShown(TBoxRequest::TKind kind, const QString& text)
{
    for (const TBoxRequest& r : ShownBoxes())
        if (r.Kind == kind && r.Text.contains(text))
            return true;
    return false;
}

// A CSV reader written from RFC 4180 alone, to read back what the viewer wrote.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text, bool& wellFormed)
{
    // Parsing starts with one record holding one empty field. Each comma opens a new field and
    // each CR LF opens a new record. Text that ends properly with CR LF therefore leaves a last
    // record made of one empty field, which is dropped before returning.
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    wellFormed = true;
    size_t i = 0;
    bool inQuotes = false, wasQuoted = false;
    while (i < text.size()) {
        const char c = text[i];
        std::string& field = records.back().back();
        if (inQuotes) {
            // Inside quotes, two quotes in a row stand for one quote character, and a lone quote
            // closes the field.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                i += 2;
                continue;
            }
            if (c == '"')
                inQuotes = false;
            else
                field += c;
            ++i;
            continue;
        }
        if (c == '"') {
            // A quote may open a field only if the field is still empty and has not been quoted
            // before. Input such as x"y, or a second quoted part in the same field, marks the text
            // malformed.
            wellFormed &= field.empty() && !wasQuoted;
            inQuotes = wasQuoted = true;
        } else if (c == ',') {
            records.back().emplace_back();
            wasQuoted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.emplace_back(1);
            wasQuoted = false;
            ++i;
        } else {
            // Outside quotes, only CR LF ends a record. A bare CR or LF, or any character after a
            // closing quote, marks the text malformed.
            wellFormed &= c != '\r' && c != '\n' && !wasQuoted;
            field += c;
        }
        ++i;
    }
    // The text must end outside quotes and with CR LF. A missing final line ending leaves the last
    // record non-empty and counts as malformed.
    wellFormed &= !inQuotes && records.back().size() == 1 && records.back()[0].empty();
    records.pop_back();  // after the last CR LF
    return records;
}

}  // namespace

// Each test builds a fresh THistoryFrm in init, over the wait form shared by the whole run, and
// writes its input files into the base's Dir.
class TestHistoryViewer : public kiv::test::TWindowTestBase {
    Q_OBJECT
    std::unique_ptr<TWaitPleaseFrm> WaitFrm;
    std::unique_ptr<THistoryFrm> Win;

    // If the file cannot be created, qFatal stops the whole test run rather than only this test.
    QString WriteFile(const QString& name, const std::vector<uint8_t>& bytes)
    {
        const QString path = Dir->filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }
    // What Execute does up to the modal loop, then the first showing.
    void Open(const QString& path)
    {
        // If Open fails, QVERIFY returns at once, so showing and loading happen only for a file
        // that opened. Loaded may become true only after events are processed, which is why
        // Settled keeps polling for up to 10 s.
        QVERIFY(Win->Open(nullptr, path));
        Win->show();
        Win->LoadIfPending();
        Settled();
    }
    // The rows of the file, or of the filter last asked for, are in the grid.
    void Settled() { QTRY_VERIFY_WITH_TIMEOUT(Win->Loaded(), 10000); }
    // In these tests, grid rows count from 1 for the first record. The cell columns are: 0 time, 1
    // unit, 2 line, 3 type or description, 4 level or value. These match the titles in the saved
    // text file.
    const TEventLogModel& Model() { return Win->LogHistFrm()->Model(); }
    std::string Cell(int gridRow, int column) { return Model().GridRow(gridRow).Cells[size_t(column)]; }

private slots:
    // The wait form is created before any window and reset after all of them, because each window
    // is given it by reference.
    void initTestCase()
    {
        StartContext();
        WaitFrm = std::make_unique<TWaitPleaseFrm>();
    }
    void cleanupTestCase()
    {
        WaitFrm.reset();
        StopAll();
    }
    void init()
    {
        // Recorded boxes are cleared before every test, so ShownBoxes holds only what this test
        // caused.
        ClearBoxes();
        Win = std::make_unique<THistoryFrm>(TLogColors::FromOptions(Ctx->Options), *WaitFrm);
        Win->resize(700, 500);
    }
    void cleanup()
    {
        Win.reset();
    }

    void OpensAFileAndShowsItsRows()
    {
        Open(WriteFile("h.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        // RowCount counts the rows read from the file. FilledRows counts the rows placed in the
        // grid. For the sample both are 7.
        QCOMPARE(Win->RowCount(), size_t(7));
        QCOMPARE(Model().FilledRows(), 7);
        QCOMPARE(Cell(1, 3), std::string("Power-on"));
        QCOMPARE(Model().GridRow(1).ColorCode, 101);
        QCOMPARE(Cell(2, 1), FormatSerialNumber(UnitA));
        QCOMPARE(Cell(2, 2), std::string("3"));
        QCOMPARE(Cell(2, 3), std::string("Inizio allarme"));
        QCOMPARE(Cell(2, 4), std::string("2"));
        QCOMPARE(Cell(5, 4), std::string("00FF#0003"));
        QCOMPARE(Cell(6, 1), std::string("Controller: Evento di ATM"));
        QCOMPARE(Cell(6, 3), std::string("Pioggia "));
        QCOMPARE(Cell(7, 2), std::string("N/A"));
        // The current row is the empty one after the last filled row: with 7 rows it is 8.
        QCOMPARE(Model().CurrentRow(), 8);
        const QString info = Find<QLabel>(Win.get(), "InfoLb")->text();
        QVERIFY2(info.startsWith("Prelievo del "), qPrintable(info));
        QVERIFY(info.contains("Serial Number " + QString::fromStdString(FormatSerialNumber(CtrlSerial))));
        QVERIFY(info.endsWith("\nImpianto di prova"));
        QVERIFY(ShownBoxes().empty());
        // The units found in the file are offered by the filter.
        auto* units = Find<QComboBox>(Win.get(), "SchedaCb");
        QCOMPARE(units->count(), 4);  // every unit, the controller, A, B
        // The result must be above 0, because index 0 is the entry for every unit.
        QVERIFY(units->findText(QString::fromStdString(FormatSerialNumber(UnitB))) > 0);
    }

    void ExecuteShowsTheWindowModallyAndReadsOnce()
    {
        const QString path = WriteFile("m.kdl", BuildKdlFile(SampleHeader(), SampleRecords()));
        size_t rows = 0;
        bool visible = false;
        // Execute runs a modal loop and returns only once the window closes. The poll timer
        // therefore inspects the window from inside that loop and clicks BitBtn1 to close it once
        // loading is done. The single shot rejects after 10 s so that a hang still ends the test.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (Win->isVisible() && Win->Loaded()) {
                poll.stop();
                visible = true;
                rows = size_t(Model().FilledRows());
                Find<QPushButton>(Win.get(), "BitBtn1")->click();
            }
        });
        poll.start();
        QTimer::singleShot(10000, Win.get(), [&] { Win->reject(); });
        QVERIFY(Win->Execute(nullptr, path));
        QVERIFY(visible);
        QCOMPARE(rows, size_t(7));
        QVERIFY(!Win->isVisible());
    }

    void AFileThatCannotBeReadIsReportedAndTheWindowStaysShut()
    {
        // An unreadable file makes Execute return false without ever showing the window. Exactly
        // one box is shown, and it names the file.
        QVERIFY(!Win->Execute(nullptr, Dir->filePath("missing.kdl")));
        QVERIFY(!Win->isVisible());
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QVERIFY(ShownBoxes()[0].Text.contains("missing.kdl"));
    }

    void Filters_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("kind");  // TipoCb's item
        QTest::addColumn<uint32_t>("from");
        QTest::addColumn<uint32_t>("to");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("rows");
        const QString a = QString::fromStdString(FormatSerialNumber(UnitA));
        // Each row gives: the unit text ("" keeps every unit), TipoCb's index, the from and to
        // bounds in record seconds (0 leaves that bound's check box off), the search text, and the
        // rows expected from the sample. Unit A has three rows: alarm start, outputs and fault.
        QTest::newRow("everything") << "" << 0 << 0u << 0u << "" << 7;
        QTest::newRow("unit A") << a << 0 << 0u << 0u << "" << 3;
        QTest::newRow("the controller's weather") << "Controller" << 0 << 0u << 0u << "" << 1;
        QTest::newRow("alarms: start and restore") << "" << 1 << 0u << 0u << "" << 2;
        QTest::newRow("tampers") << "" << 2 << 0u << 0u << "" << 1;
        QTest::newRow("faults") << "" << 3 << 0u << 0u << "" << 1;
        QTest::newRow("other events") << "" << 4 << 0u << 0u << "" << 0;
        QTest::newRow("I/O signals") << "" << 5 << 0u << 0u << "" << 1;
        QTest::newRow("controller notices") << "" << 6 << 0u << 0u << "" << 1;
        QTest::newRow("weather") << "" << 7 << 0u << 0u << "" << 1;
        // The bounds are inclusive. From 3000 to 5000 keeps the tamper, the restore and the
        // outputs. From 5001 keeps 6000 and 8000. Up to 1000 keeps only the power-on row.
        QTest::newRow("time range, both ends kept") << "" << 0 << 3000u << 5000u << "" << 3;
        QTest::newRow("from only") << "" << 0 << 5001u << 0u << "" << 2;
        QTest::newRow("to only") << "" << 0 << 0u << 1000u << "" << 1;
        // "ALLARME" matches both "Inizio allarme" and "Ripristino allarme" whatever the letter
        // case.
        QTest::newRow("text, any letter case") << "" << 0 << 0u << 0u << "ALLARME" << 2;
        QTest::newRow("text in the line column") << "" << 0 << 0u << 0u << "n/a" << 1;
        QTest::newRow("text in the value column") << "" << 0 << 0u << 0u << "00ff#" << 1;
        QTest::newRow("text nowhere") << "" << 0 << 0u << 0u << "zzz" << 0;
        // The alarm restore belongs to unit B, so unit A with alarms leaves only the alarm start
        // at 2000.
        QTest::newRow("unit and kind together") << a << 1 << 0u << 0u << "" << 1;
    }
    void Filters()
    {
        QFETCH(QString, unit);
        QFETCH(int, kind);
        QFETCH(uint32_t, from);
        QFETCH(uint32_t, to);
        QFETCH(QString, text);
        QFETCH(int, rows);
        Open(WriteFile("f.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        auto* units = Find<QComboBox>(Win.get(), "SchedaCb");
        if (!unit.isEmpty()) {
            QVERIFY(units->findText(unit) > 0);
            units->setCurrentIndex(units->findText(unit));
        }
        Find<QComboBox>(Win.get(), "TipoCb")->setCurrentIndex(kind);
        if (from) {
            Find<QCheckBox>(Win.get(), "DaChk")->setChecked(true);
            Find<QDateTimeEdit>(Win.get(), "DaDt")->setDateTime(QtTime(from));
        }
        if (to) {
            Find<QCheckBox>(Win.get(), "AChk")->setChecked(true);
            Find<QDateTimeEdit>(Win.get(), "ADt")->setDateTime(QtTime(to));
        }
        Find<QLineEdit>(Win.get(), "TestoEd")->setText(text);
        // ApplyFilter filters at once. Typed text would otherwise wait for the pause tested below.
        Win->ApplyFilter();
        Settled();
        QCOMPARE(int(Win->ShownCount()), rows);
        QCOMPARE(Model().FilledRows(), rows);
        // The count label begins with the number of shown rows followed by a space.
        QVERIFY(Find<QLabel>(Win.get(), "ConteggioLb")->text().startsWith(QString::number(rows) + " "));

        // Clearing the filter brings every row back.
        Find<QPushButton>(Win.get(), "AzzeraBtn")->click();
        // Clearing resets every filter control and reloads, so the test waits again before
        // counting.
        Settled();
        QCOMPARE(Model().FilledRows(), 7);
    }

    void TypingFiltersOnceItPauses()
    {
        Open(WriteFile("t.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        Find<QLineEdit>(Win.get(), "TestoEd")->setText("power");
        // Right after the text is set, the grid still holds all 7 rows. Only once typing pauses,
        // within 3 s, does "power" leave the single power-on row.
        QCOMPARE(Model().FilledRows(), 7);
        QTRY_COMPARE_WITH_TIMEOUT(Model().FilledRows(), 1, 3000);
    }

    void ExportsTheShownRowsAsCsv()
    {
        Open(WriteFile("c.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        Find<QComboBox>(Win.get(), "TipoCb")->setCurrentIndex(1);  // alarms
        // Changing TipoCb is enough to start filtering without ApplyFilter, so the test waits for
        // the reload.
        Settled();
        QCOMPARE(Model().FilledRows(), 2);
        const QString csvPath = Dir->filePath("out.csv");
        // The queued answer replies to the save dialog so that nothing blocks. The dialog's
        // request is still recorded as a box.
        QueueNextAnswer({true, csvPath});
        Find<QPushButton>(Win.get(), "EsportaCsvBtn")->click();
        QCOMPARE(ShownBoxes().size(), size_t(1));
        QCOMPARE(ShownBoxes()[0].Kind, TBoxRequest::SaveFile);
        QCOMPARE(ShownBoxes()[0].DefaultSuffix, QString("csv"));
        QFile f(csvPath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "UTF-8 with its byte-order mark");
        bool wellFormed = false;
        // The first three bytes are skipped before parsing, so the reader sees only the CSV text.
        const auto records = ReadCsv(bytes.mid(3).toStdString(), wellFormed);
        QVERIFY(wellFormed);
        // Only the shown rows are exported: the title line plus the two alarm rows. The hidden
        // rows are left out.
        QCOMPARE(records.size(), size_t(3));
        const auto titles = Model().Titles();
        QCOMPARE(records[0], std::vector<std::string>(titles.begin(), titles.end()));
        for (int r = 1; r <= 2; ++r) {
            const auto& cells = Model().GridRow(r).Cells;
            QCOMPARE(records[size_t(r)], std::vector<std::string>(cells.begin(), cells.end()));
        }
        QCOMPARE(records[1][3], std::string("Inizio allarme"));
        QCOMPARE(records[2][3], std::string("Ripristino allarme"));
    }

    void CsvFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        // Cases: quoting is used when a field holds a comma, quote or line break, and inner quotes
        // are doubled. A leading =, +, @ or - gets an apostrophe in front, placed inside the
        // quotes when quoting is also needed. A leading blank is left as it is.
        QTest::newRow("plain") << "Inizio allarme" << "Inizio allarme";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("comma") << "Scheda 1, ingresso" << "\"Scheda 1, ingresso\"";
        QTest::newRow("quote") << "Porta \"A\"" << "\"Porta \"\"A\"\"\"";
        QTest::newRow("line break") << "a\nb" << "\"a\nb\"";
        QTest::newRow("accents stay UTF-8") << "Relè perché" << "Relè perché";
        QTest::newRow("formula") << "=HYPERLINK(\"x\")" << "\"'=HYPERLINK(\"\"x\"\")\"";
        QTest::newRow("plus") << "+1" << "'+1";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        QTest::newRow("minus") << "-1" << "'-1";
        QTest::newRow("blank first") << " Evento di ATM" << " Evento di ATM";
    }
    void CsvFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(QString::fromStdString(CsvField(text.toStdString())), field);
        bool wellFormed = false;
        std::string line;
        // A second field "x" follows the tested one. Correct quoting must keep the record at
        // exactly two fields, however the first field is escaped.
        const std::string fields[] = {text.toStdString(), "x"};
        AppendCsvRecord(line, fields);
        const auto back = ReadCsv(line, wellFormed);
        QVERIFY(wellFormed);
        QCOMPARE(back.size(), size_t(1));
        QCOMPARE(back[0].size(), size_t(2));
    }

    void SavesTheTableAsText()
    {
        Open(WriteFile("s.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        const QString txt = Dir->filePath("out.txt");
        QueueNextAnswer({true, txt});
        Find<QPushButton>(Win.get(), "SaveTxtBtn")->click();
        QCOMPARE(ShownBoxes()[0].DefaultSuffix, QString("txt"));
        QFile f(txt);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // The text file is written from the whole grid, empty rows included, not just the seven
        // filled ones. Each line ends in CR LF, so splitting on LF leaves one empty piece after
        // the last line.
        QCOMPARE(lines.size(), 22001);  // 22000 lines, each ended
        QCOMPARE(lines[0], QByteArray("Data/ora\tScheda\tLinea\tTipo/Desc.\tL/V\r"));
        // In the text file the description cell of the alarm start reads "4#Inizio allarme" and is
        // followed by its level.
        QVERIFY(lines[2].contains("\t4#Inizio allarme\t2\r"));
    }

    void SavingTextToAFolderThatDoesNotExistIsReported()
    {
        Open(WriteFile("e.kdl", BuildKdlFile(SampleHeader(), SampleRecords())));
        QueueNextAnswer({true, Dir->filePath("no/such/folder/out.txt")});
        // The handler is called directly. The save dialog is box 0, and the failed write adds an
        // error box as box 1.
        Win->SaveTxtBtnClick();
        QCOMPARE(ShownBoxes().size(), size_t(2));
        QCOMPARE(ShownBoxes()[1].Kind, TBoxRequest::Error);
    }

    void HostileFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("error");   // error box, or none
        QTest::addColumn<QString>("notice");  // information box, or none
        QTest::addColumn<bool>("info");       // InfoLb filled
        const auto good = BuildKdlFile(SampleHeader(), SampleRecords());
        const auto bytes = [](const std::vector<uint8_t>& v) {
            return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
        };
        // The first 176 bytes are the header alone, as the download test's size of 176 plus the
        // records also shows.
        auto header = std::vector<uint8_t>(good.begin(), good.begin() + 176);
        QTest::newRow("header only") << bytes(header) << 0 << "" << "" << true;
        // Fewer bytes than a header is a format error, and the info label stays empty.
        QTest::newRow("shorter than the header") << bytes({good.begin(), good.begin() + 100}) << 0
                                                 << "Formato del file errato" << "" << false;
        QTest::newRow("empty file") << QByteArray() << 0 << "Formato del file errato" << "" << false;
        auto magic = good;
        magic[2] = 0x43;
        QTest::newRow("wrong magic") << bytes(magic) << 0 << "Formato del file errato" << "" << false;
        auto note = good;
        // The download test reads offset 24 as 0 when there is no note. Setting it to 61 declares
        // a note longer than its field, and the file is refused.
        note[24] = 61;
        QTest::newRow("note longer than its field") << bytes(note) << 0 << "Formato del file errato" << "" << false;
        auto version = good;
        // A different byte at offset 4 is still read in full: all 7 rows, no box.
        version[4] = 9;
        QTest::newRow("another version byte") << bytes(version) << 7 << "" << "" << true;
        auto cut = good;
        // Removing three bytes leaves the fault record incomplete. Six rows are kept and a notice
        // reports the truncation.
        cut.resize(cut.size() - 3);  // inside the last record
        QTest::newRow("last record cut") << bytes(cut) << 6 << "" << QString(MsgKdlTruncated) << true;
        auto headerCut = header;
        Add(headerCut, 10, {HistPowerOn});
        // Three bytes are too few for a record header, so reading stops after the power-on row.
        headerCut.insert(headerCut.end(), {1, 2, 3});  // three bytes of a header
        QTest::newRow("record header cut") << bytes(headerCut) << 1 << "" << QString(MsgKdlTruncated) << true;
        auto longBody = header;
        // The record header declares a body running past the end of the file. No row is made, and
        // the truncation notice is shown.
        longBody.insert(longBody.end(), {0, 0, 0, 0, 0, 0, 255, HistPowerOn});
        QTest::newRow("body length past the end") << bytes(longBody) << 0 << "" << QString(MsgKdlTruncated) << true;
    }
    void HostileFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, rows);
        QFETCH(QString, error);
        QFETCH(QString, notice);
        QFETCH(bool, info);
        Open(WriteFile("hostile.kdl", std::vector<uint8_t>(file.begin(), file.end())));
        QCOMPARE(Model().FilledRows(), rows);
        QCOMPARE(BoxShown(TBoxRequest::Error, error.isEmpty() ? "\x01" : error), !error.isEmpty());
        QCOMPARE(BoxShown(TBoxRequest::Information, notice.isEmpty() ? "\x01" : notice), !notice.isEmpty());
        // The total box count must equal the expected error plus the expected notice, so no other
        // box was shown.
        QCOMPARE(ShownBoxes().size(), size_t(!error.isEmpty() + !notice.isEmpty()));
        QCOMPARE(!Find<QLabel>(Win.get(), "InfoLb")->text().isEmpty(), info);
        // Even a refused file leaves the window shown, because Open shows it whatever was read.
        QVERIFY(Win->isVisible());
    }

    void ALongHistoryKeepsTheNewestRowsInTheGrid()
    {
        std::vector<uint8_t> records;
        // With 30000 records, more than the grid keeps, even indices go to unit B and odd ones to
        // unit A, so each unit has half.
        constexpr uint32_t n = 30000;
        for (uint32_t i = 0; i < n; ++i)
            Add(records, 100 + i, EventBody(HistEvent, i % 2 ? UnitA : UnitB, uint8_t(1 + i % 8), 0x24));
        // The spy is attached before loading, so it counts every dataChanged signal sent while the
        // file is read.
        QSignalSpy told(&Win->LogHistFrm()->Model(), &QAbstractItemModel::dataChanged);
        Open(WriteFile("long.kdl", BuildKdlFile(SampleHeader(), records)));
        QVERIFY2(told.size() < 50, "the grid is told once a batch, not after every row");
        QCOMPARE(Win->ShownCount(), size_t(n));
        QCOMPARE(Model().FilledRows(), TEventLogModel::KeptRows);
        // The last grid row holds the file's last record.
        const std::string last = Model().GridRow(TEventLogModel::KeptRows).Cells[0];
        // The last record's seconds are 100 + 29999 = 30099, and the last kept grid row must show
        // that time.
        QCOMPARE(last, LogTimeText(HistoryRecordTime({100 + n - 1, 0, 16})));
        QVERIFY(Find<QLabel>(Win.get(), "ConteggioLb")->text().contains(QString::number(TEventLogModel::KeptRows)));
        // A filter of fewer rows than the grid holds shows them all.
        Find<QComboBox>(Win.get(), "SchedaCb")->setCurrentIndex(1);
        // Index 1 is the first entry after "every unit". It keeps 15000 rows, fewer than the grid
        // holds, so every shown row is filled.
        Settled();
        QCOMPARE(Win->ShownCount(), size_t(n / 2));
        QCOMPARE(Model().FilledRows(), int(n / 2));
    }
};

QTEST_MAIN(TestHistoryViewer)
#include "test_history_viewer.moc"
