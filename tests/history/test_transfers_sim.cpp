// The history download and the firmware upload against the simulator,
// through the engine and the real link library, as the windows run them.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "HistoryFile.h"
#include "HistoryRecord.h"
#include "TDownLoadTask.h"
#include "TKivNetController.h"
#include "TUploadTask.h"
#include "history_test_util.h"
#include "engine_sim_fixture.h"

using namespace kiv;
using namespace kivtest;
using namespace kivsim;

namespace {

// A record laid out by hand: seconds, milliseconds, body length, type, body.
std::vector<uint8_t> Record(uint32_t seconds, uint16_t ms, uint8_t type, const std::vector<uint8_t>& rest = {})
{
    // The header is seven bytes: seconds at 0 to 3, milliseconds low byte first at 4 and 5, and at
    // 6 a length that counts the type byte with the body. A type with a three-byte body gives 4 at
    // offset 6 and an 11-byte record.
    std::vector<uint8_t> r(7);
    Put32At(r, 0, seconds);
    r[4] = uint8_t(ms), r[5] = uint8_t(ms >> 8);
    r[6] = uint8_t(1 + rest.size());
    r.push_back(type);
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
}

// Each byte becomes two upper-case hex digits, so {0x0C, 0xFF} gives "0CFF". The simulator's
// "history add" and "history raw" lines take their bytes in this form.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[3];
    for (uint8_t v : bytes) {
        // The three-char buffer holds the two digits and the terminator that snprintf writes.
        std::snprintf(b, sizeof b, "%02X", v);
        s += b;
    }
    return s;
}

class TransferSim : public EngineSimBase {
protected:
    void SetUp() override
    {
        EngineSimBase::SetUp();
        // This is 4 << 20, that is 4194304 bytes of history room. It is set in SetUp, before any
        // test calls Start, so every test runs with it.
        Opt.HistoryCapacity = 4u << 20;
    }
    void Start()
    {
        EngineSimBase::Start();
        ASSERT_TRUE(Watching()) << "the engine watches the simulator";
    }
    // Every control line must be answered with exactly "OK\n". The failure message names the line.
    void Run(const std::string& line) { ASSERT_EQ(Ctl(line), "OK\n") << line; }
    // The records the simulator holds now, back to back.
    std::vector<uint8_t> SimHistory()
    {
        // The records are joined in the order the simulator holds them, which is the order a
        // download is compared against.
        std::vector<uint8_t> all;
        for (const auto& r : Ctrl->History())
            all.insert(all.end(), r.begin(), r.end());
        return all;
    }

};

// These event bodies are passed through as opaque bytes, 15 each. A HistEvent record built from
// one is 7 + 1 + 15 = 23 bytes long.
const std::vector<uint8_t> AlarmEvent = {5, 0, 0, 0, 0, 0, 1, 3, 0x24, 0, 0, 0, 0, 0, 0};
const std::vector<uint8_t> OutputsEvent = {5, 0, 0, 0, 0, 0, 1, 0, 0x0C, 0xFF, 0x00, 0x03, 0x00, 0, 0};

}  // namespace

// Each record is sent to the simulator and also laid out by hand with Record. The download is then
// checked against that independent layout, and so are both files written from it.
TEST_F(TransferSim, DownloadedHistoryFileIsTheLayoutByteForByte)
{
    Start();
    // The history is cleared first so that the five records added below are the whole history.
    Run("history clear");
    std::vector<uint8_t> expected;
    auto add = [&](uint32_t s, uint16_t ms, uint8_t type, const std::vector<uint8_t>& rest) {
        // The hex body is appended only when there is one, so body-less records send just seconds,
        // milliseconds and type.
        Run("history add " + std::to_string(s) + " " + std::to_string(ms) + " " + std::to_string(type) +
            (rest.empty() ? "" : " " + Hex(rest)));
        const auto r = Record(s, ms, type, rest);
        expected.insert(expected.end(), r.begin(), r.end());
    };
    // The milliseconds 500, 0, 999, 1 and 2 cover both ends of their range. The seconds start at 0
    // and then jump to 1000000.
    add(0, 500, HistPowerOn, {});
    add(1000000, 0, HistEvent, AlarmEvent);
    add(1000001, 999, HistSendIo, OutputsEvent);
    add(1000002, 1, HistWeather, {1, 0, 0});
    add(1000003, 2, HistDisableLog, {});

    std::vector<uint8_t> records;
    {
        // The task lives in its own block, so it is destroyed before records is compared.
        TDownLoadTask task(records, *Engine);
        ASSERT_TRUE(WaitFor([&] { return task.Stopped(); }, 10000));
        task.Finish();
        EXPECT_TRUE(task.Completed());
        EXPECT_FALSE(task.Failed());
        // The record sizes are 8 + 23 + 23 + 11 + 8, which is 73 bytes. HistorySize must be 73,
        // and Received must be 80 because the closing empty header adds 7.
        EXPECT_EQ(task.RecordCount(), 5u);
        EXPECT_EQ(task.HistorySize.load(), expected.size());
        EXPECT_EQ(size_t(task.Received.load()), expected.size() + 7) << "the empty record counts its header";
    }
    EXPECT_EQ(records, expected);

    TempFolder folder;
    // The same header is used for the file written here and for the bytes rebuilt below.
    const TKdlHeader header = DownloadHeader(*Engine, "Prova di scarico");
    std::string error;
    ASSERT_TRUE(WriteKdlFile(folder.File("h.kdl"), header, records, error)) << error;
    ASSERT_TRUE(WriteEventsDat(folder.File(EventsDatName), records, error)) << error;
    const TSerialNumber sn = Ctrl->Serial();
    // The expected .kdl file is built independently from the controller's serial parts, the
    // header's download time and the title, followed by the record bytes.
    auto built = KdlHeaderBytes(3, Val(sn.Low), Val(sn.Mid), sn.High, header.DownloadTime, "Prova di scarico");
    built.insert(built.end(), expected.begin(), expected.end());
    std::vector<uint8_t> file, dat;
    ASSERT_TRUE(ReadWholeFile(folder.File("h.kdl"), file, error));
    ASSERT_TRUE(ReadWholeFile(folder.File(EventsDatName), dat, error));
    EXPECT_EQ(file, built);
    // The events file holds the raw records only, with no header.
    EXPECT_EQ(dat, expected);
    // DownloadTime counts days, so multiplying by 86400 gives seconds. It must lie within a minute
    // of the local time now.
    EXPECT_LT(std::abs(header.DownloadTime - NowLocal()) * 86400, 60) << "stamped with the local time now";
    // Once the task is done, the engine must go back to polling by itself.
    EXPECT_TRUE(Watching(8000)) << "the engine polls again";
}

TEST_F(TransferSim, EmptyHistoryGivesAHeaderOnlyFile)
{
    Start();
    Run("history clear");
    std::vector<uint8_t> records;
    TDownLoadTask task(records, *Engine);
    // Wait blocks until the task ends, with no time limit, unlike WaitFor elsewhere.
    task.Wait();
    task.Finish();
    EXPECT_TRUE(task.Completed());
    EXPECT_EQ(task.RecordCount(), 0u);
    // With no records, the file is the header alone, so the header is 176 bytes.
    EXPECT_TRUE(BuildKdlFile(DownloadHeader(*Engine, ""), records).size() == 176u);
}

TEST_F(TransferSim, AbortHalfWayKeepsWhatCameAndTheEngineWatchesAgain)
{
    Start();
    Run("history clear");
    // 400 records give the cancel, after 150 progress calls, plenty of room to land mid-download.
    Run("history fill 400");
    const auto all = SimHistory();
    std::vector<uint8_t> records;
    {
        std::atomic<int> seen{0};
        TDownloadCallbacks cb;
        // Progress is counted once per call. Cancel returns true from the 150th call on, and the
        // task must stop with exactly 150 records.
        cb.Progress = [&](uint32_t, uint32_t) { ++seen; };
        cb.Cancel = [&] { return seen.load() >= 150; };
        TDownLoadTask task(records, *Engine, cb);
        ASSERT_TRUE(WaitFor([&] { return task.Stopped(); }, 20000));
        EXPECT_TRUE(task.Aborted());
        EXPECT_FALSE(task.Completed());
        EXPECT_FALSE(task.Failed());
        EXPECT_EQ(task.RecordCount(), 150u);
    }
    // Whatever was kept must be a prefix of the simulator's history, byte for byte.
    EXPECT_EQ(records, std::vector<uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(records.size())));
    EXPECT_TRUE(Watching(8000)) << "the engine took the link back";

    // Aborted from another thread while it runs; the engine can be paused again afterwards.
    records.clear();
    {
        TDownLoadTask task(records, *Engine);
        // The test waits until some bytes have arrived, so the abort lands during the transfer,
        // not before it.
        ASSERT_TRUE(WaitFor([&] { return task.Received.load() > 0; }, 10000));
        task.Abort();
        ASSERT_TRUE(WaitFor([&] { return task.Stopped(); }, 5000));
        // The transfer may already have finished before Abort is seen, so both outcomes count.
        EXPECT_TRUE(task.Aborted() || task.Completed());
    }
    ASSERT_TRUE(Watching(8000));
    records.clear();
    // After two abandoned downloads, a third must still take the link and get the whole history.
    TDownLoadTask again(records, *Engine);
    again.Wait();
    again.Finish();
    EXPECT_TRUE(again.Completed());
    EXPECT_EQ(records, SimHistory());
}

TEST_F(TransferSim, LostControllerFailsVisiblyAndKeepsWhatCame)
{
    Start();
    // A 300 timeout makes the unanswered request fail quickly.
    Engine->SetTxTimeout(300);
    Run("history clear");
    Run("history fill 60");
    const auto all = SimHistory();
    // The simulator answers 20 history requests and then keeps silent on that command for 60
    // seconds. The task must fail with NoRecord after exactly 20 records.
    Run("fault silence secs=60 cmd=0x45 after=20");
    std::vector<uint8_t> records;
    TDownLoadTask task(records, *Engine);
    ASSERT_TRUE(WaitFor([&] { return task.Stopped(); }, 20000));
    EXPECT_TRUE(task.Failed());
    EXPECT_FALSE(task.Completed()) << "a failed download does not look complete";
    EXPECT_EQ(task.Fault(), TDownloadFault::NoRecord);
    EXPECT_EQ(task.RecordCount(), 20u);
    EXPECT_EQ(records, std::vector<uint8_t>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(records.size())));
    // The fault is cleared before Finish so that the engine can reconnect and poll again.
    Run("faults clear");
    task.Finish();
    EXPECT_TRUE(Watching(15000));
}

TEST_F(TransferSim, ABodyPastItsAnswerEndsTheDownloadAsFailed)
{
    Start();
    Run("history clear");
    Run("history add 100 0 1");
    Run("history add 101 0 2 " + Hex(AlarmEvent));
    // This snapshot covers only the two good records. The raw record and the one after it must not
    // appear in the download.
    const auto good = SimHistory();
    Run("history raw E8030000000014020500");  // a body of 20 bytes in a 10-byte answer
    Run("history add 102 0 1");
    std::vector<uint8_t> records;
    TDownLoadTask task(records, *Engine);
    task.Wait();
    task.Finish();
    EXPECT_TRUE(task.Failed());
    EXPECT_EQ(task.Fault(), TDownloadFault::BadRecord);
    EXPECT_EQ(records, good) << "the records before it are kept";
    EXPECT_TRUE(Watching(8000));
}

// An answer shorter than a header is the end of the history, as a header of
// zeros is; a complete download has exactly the bytes the controller reported.
TEST_F(TransferSim, AnAnswerShorterThanAHeaderEndsTheHistory)
{
    Start();
    // The lengths 0, 3 and 6 are all shorter than the seven-byte header, and 7 is exactly one
    // header. Each pass clears and refills, so the passes do not depend on each other.
    for (int length : {0, 3, 6, 7}) {
        SCOPED_TRACE("end answered with " + std::to_string(length) + " bytes");
        Run("history clear");
        Run("history fill 30");
        Run("history end " + std::to_string(length));
        std::vector<uint8_t> records;
        TDownLoadTask task(records, *Engine);
        task.Wait();
        task.Finish();
        EXPECT_TRUE(task.Completed());
        EXPECT_FALSE(task.Failed());
        EXPECT_FALSE(task.SizeDiffers());
        EXPECT_EQ(records, SimHistory());
        // If the engine does not come back, the later passes would mean nothing, so the loop stops
        // here.
        ASSERT_TRUE(Watching(8000));
    }
}

// Where the controller ended early, the bytes received fall short of what it
// reported: the download is complete but says it differs.
TEST_F(TransferSim, FewerBytesThanReportedAreReported)
{
    Start();
    Run("history clear");
    Run("history add 100 0 1");
    Run("history add 101 0 2 " + Hex(AlarmEvent));
    const auto good = SimHistory();
    // "history raw 0102" ends the download partway through the history.
    Run("history raw 0102");  // the end, in the middle of what it counts
    Run("history add 102 0 1");
    std::vector<uint8_t> records;
    TDownLoadTask task(records, *Engine);
    task.Wait();
    task.Finish();
    EXPECT_TRUE(task.Completed());
    EXPECT_TRUE(task.SizeDiffers());
    EXPECT_EQ(task.RecordBytes.load(), good.size());
    // The controller's reported size counts the 2 raw bytes and the 8-byte record after them, so
    // it is good + 10. Only good.size() bytes arrive, so the task marks the size as different.
    EXPECT_EQ(task.HistorySize.load(), good.size() + 2 + 8);
    EXPECT_EQ(records, good);
}

// Answer frames sent twice, at once or later: over links that carry the
// sequence bits (plain frames, enciphered UDP) the copy is left out by the
// link; where it gets through (enciphered TCP matches answers by their code),
// the record it repeats is left out, and what it displaced shows in the
// count. Never a silent gap.
TEST_F(TransferSim, RepeatedAnswerFramesNeverMakeASilentGap)
{
    // MustBeWhole marks the cases where the download must match the history exactly. In the
    // others, a download that is not whole only has to be reported.
    struct Case {
        const char* Name;
        bool Enciphered;
        const char* Fault;
        bool MustBeWhole;
    };
    const Case cases[] = {
        {"plain TCP, every answer twice at once", false, "fault repeat cmd=0x45 count=0", true},
        {"plain TCP, 5 % twice", false, "fault repeat cmd=0x45 prob=0.05 count=0", true},
        {"plain TCP, every answer again 3 ms later", false, "fault repeat ms=3 cmd=0x45 count=0", false},
        {"enciphered TCP, every answer twice at once", true, "fault repeat cmd=0x45 count=0", false},
        {"enciphered TCP, every answer again 3 ms later", true, "fault repeat ms=3 cmd=0x45 count=0", false},
        // Each answer the one to the request before: the first comes twice
        // and is left out, then every record comes one request late.
        {"plain TCP, answers crossed from the fourth on", false, "fault crossed cmd=0x45 after=3 count=0", true},
        {"enciphered TCP, answers crossed from the fourth on", true, "fault crossed cmd=0x45 after=3 count=0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case needs its own link kind, so the engine, the server and the simulator are all
        // rebuilt. The server is built over *Ctrl, so it is stopped and released before the
        // controller is.
        Engine.reset();
        if (Server)
            Server->Stop();
        Server.reset();
        Ctrl.reset();
        Ctrl = std::make_unique<TSimController>(Opt);
        Server = std::make_unique<TSimServer>(*Ctrl, LibraryKey());
        // Port 0 lets the system choose a free port. The chosen port is returned and used for the
        // engine's address.
        Port = Server->ListenTcp(0, c.Enciphered);
        Server->Start();
        Engine = std::make_unique<TKivNetController>(NetParams(c.Enciphered ? lkBfTcp : lkTcp, "127.0.0.1", Port));
        Engine->SetPassword(PasswordText);
        // The short timeout keeps the cases with unanswered or crossed requests quick.
        Engine->SetTxTimeout(300);
        ASSERT_TRUE(Watching());
        Run("history clear");
        Run("history fill 300");
        const auto all = SimHistory();
        Run(c.Fault);
        std::vector<uint8_t> records;
        TDownLoadTask task(records, *Engine);
        task.Wait();
        task.Finish();
        // The fault is cleared before the next case rebuilds everything, and before any later Run
        // that expects plain answers.
        Run("faults clear");
        // A download is whole only if it completed and matches the history byte for byte. It is
        // told if it failed or its size differs.
        const bool whole = task.Completed() && records == all;
        const bool told = task.Failed() || task.SizeDiffers();
        std::printf("[ figures ] %s: %zu of %zu records, %zu repeats left out, %s\n", c.Name, task.RecordCount(),
                    all.size() / 23, task.RepeatCount(),
                    whole ? "whole" : told ? "reported incomplete" : "SILENT GAP");
        EXPECT_TRUE(whole || told) << "a difference is always reported";
        // A whole download must not also report itself as incomplete.
        EXPECT_FALSE(whole && told);
        if (c.MustBeWhole) {
            EXPECT_TRUE(whole);
        }
        // Whatever came is whole records, none twice.
        THistoryReader reader(records);
        THistoryHeader h;
        std::span<const uint8_t> body;
        std::set<std::vector<uint8_t>> seen;
        size_t n = 0;
        while (reader.Next(h, body)) {
            const auto at = reader.Position();
            // After Next, Position is the record's end. Stepping back 7 header bytes plus the body
            // gives its start, so each stored slice is one complete record.
            seen.insert(std::vector<uint8_t>(records.begin() + long(at - 7 - body.size()), records.begin() + long(at)));
            ++n;
        }
        // The reader must have parsed right to the end, so the kept bytes split into records with
        // no broken tail.
        EXPECT_FALSE(reader.Broken());
        // The set drops duplicates, so a size equal to n means no record arrived twice.
        EXPECT_EQ(seen.size(), n) << "no record twice";
    }
}

TEST_F(TransferSim, AControllerThatNeverEndsCannotFillMemory)
{
    Start();
    Run("history clear");
    Run("history fill 10");
    std::vector<uint8_t> records;
    TDownloadCallbacks cb;
    // Every record received, the controller finds ten more, each its own.
    uint32_t next = 1000;
    // Ten records are added for each one received, so the history grows faster than the download
    // can drain it. The task can only end by hitting its size limit.
    cb.Progress = [&](uint32_t, uint32_t) {
        for (int i = 0; i < 10; ++i)
            Ctrl->Control("history add " + std::to_string(next++) + " 0 1");
    };
    TDownLoadTask task(records, *Engine, cb);
    ASSERT_TRUE(WaitFor([&] { return task.Stopped(); }, 60000));
    EXPECT_EQ(task.Fault(), TDownloadFault::TooLong);
    // The kept bytes stop at the reported size plus MarginBytes, and end less than 300 bytes short
    // of that limit.
    EXPECT_LE(records.size(), task.HistorySize.load() + TDownLoadTask::MarginBytes);
    EXPECT_GT(records.size(), task.HistorySize.load() + TDownLoadTask::MarginBytes - 300);
}

// ---------------------------------------------------------------- firmware

namespace {

// These are shorter waits than the task's own, so refusals and restarts resolve within the tests'
// time limits.
TUploadTimings Quick()
{
    TUploadTimings t;
    t.ReadyWait = 3000;
    t.BeforeRestart = 200;
    t.OnlineWait = 30000;
    return t;
}

}  // namespace

TEST_F(TransferSim, GoodImageIsSentVerifiedAndTheNewVersionReadAfterTheRestart)
{
    Start();
    TempFolder folder;
    // A 1001-byte image in blocks of 200 gives six blocks. The version text inside the image is
    // what the controller reports after its restart.
    const auto file = FrwFile(PatternImage(1001, "KIVNET-FW 3.0.8.0\n"));
    std::string error;
    ASSERT_TRUE(WriteWholeFile(folder.File("fw.frw"), file, {}, error));
    TFirmwareImage image;
    ASSERT_TRUE(PrepareFirmwareUpload(*Engine, folder.File("fw.frw"), image, error)) << error;
    ASSERT_EQ(image.BlockCount, 6);
    // The progress callback runs on the task's thread, so positions is guarded.
    std::mutex lock;
    std::vector<int32_t> positions;
    TUploadCallbacks cb;
    cb.Progress = [&](int32_t position, int32_t max) {
        std::lock_guard<std::mutex> hold(lock);
        positions.push_back(position);
        EXPECT_EQ(max, 6);
    };
    TUploadTask task(*Engine, std::move(image), cb, Quick());
    // No FirmwareBegin may reach the controller before Start.
    EXPECT_EQ(Count(ccFirmwareBegin), 0u) << "created suspended";
    task.Start();
    task.Wait();
    EXPECT_EQ(task.Result.load(), UploadOk) << UploadResultText(task.Result);
    // Progress reports blocks 0, 1, 3 and 5, then -1 for the end. The controller still receives
    // all six blocks.
    EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 3, 5, -1})) << "every second block, then the end";
    EXPECT_EQ(Count(ccFirmwareBlock), 6u);
    EXPECT_EQ(Count(ccFirmwareCheck), 1u) << "3.0.7.1 verifies the image";
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Engine->GetFirmwareVersion(), 0x03000800u) << "the version after the restart is the image's";
    // AutoReconnect must be off again once the upload is over.
    EXPECT_FALSE(Engine->AutoReconnect.load());
}

TEST_F(TransferSim, BadFirmwareFilesSendNothing)
{
    Start();
    TempFolder folder;
    // FrwFile with a 92-byte header around this 500-byte image makes a 592-byte file, which is the
    // length the fourth case gives as the header length.
    const auto image = PatternImage(500);
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        const char* Error;
    };
    const Case cases[] = {
        {"wrong magic", [&] { auto f = FrwFile(image); f[3] = 0; return f; }(), "Formato del file errato"},
        {"short file", std::vector<uint8_t>(50, 0x1A), "Formato del file errato"},
        {"header length below the header", FrwFile(image, 40), "Formato del file errato"},
        {"header length at the file length", FrwFile(image, 592), "Formato del file errato"},
        {"another status tag", FrwFile(image, 92, 7), "File invalido"},
        {"checksum off by one", FrwFile(image, 92, 3, -1), "Errore di checksum"},
    };
    for (const Case& c : cases) {
        std::string error;
        ASSERT_TRUE(WriteWholeFile(folder.File("bad.frw"), c.File, {}, error));
        TFirmwareImage fw;
        EXPECT_FALSE(PrepareFirmwareUpload(*Engine, folder.File("bad.frw"), fw, error)) << c.Name;
        EXPECT_EQ(error, c.Error) << c.Name;
    }
    // No case may put the controller in service mode or send it any part of the image.
    EXPECT_EQ(Count(ccServiceMode) + Count(ccFirmwareBegin) + Count(ccFirmwareBlock), 0u);
}

TEST_F(TransferSim, OlderFirmwareIsNotAskedToVerify)
{
    Opt.Version = 0x030004FF;
    Start();
    TFirmwareImage image;
    std::string error;
    // The file is parsed straight from memory for a TCP link. The 300-byte image fills two blocks.
    ASSERT_TRUE(ParseFirmwareFile(FrwFile(PatternImage(300, "KIVNET-FW 3.0.5.0\n")), lkTcp, 3, image, error));
    TUploadTask task(*Engine, std::move(image), {}, Quick());
    task.Start();
    task.Wait();
    EXPECT_EQ(task.Result.load(), UploadOk);
    EXPECT_EQ(Count(ccFirmwareCheck), 0u);
    // With no check to wait for, the image is committed once.
    EXPECT_EQ(Count(ccFirmwareEnd), 1u);
    ASSERT_TRUE(Watching(30000));
    EXPECT_EQ(Engine->GetFirmwareVersion(), 0x03000500u);
}

// Every way the controller refuses an upload: the code it gives, how far
// the transfer went, and the engine watching again afterwards.
namespace {

// One row of the refusal table: how to cause the refusal and how to clear it, the link and wait
// settings, the expected result, and how many of each firmware command reach the controller.
struct RefusalCase {
    const char* Name;
    const char* Setup;    // the control line that makes the controller refuse
    const char* Cleanup;  // the one that lets it watch again, or ""
    int ImageBytes;       // blocks of 200
    int32_t TxTimeout;    // 0: the engine's own
    int32_t ReadyWait;    // 0: Quick()'s
    int32_t OnlineWait;   // 0: Quick()'s
    int32_t Result;
    size_t Begins, Blocks, Checks, Ends;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class UploadRefusals : public TransferSim, public ::testing::WithParamInterface<RefusalCase> {};

}  // namespace

TEST_P(UploadRefusals, TheCodeTellsWhereItStoppedAndTheEngineWatchesAgain)
{
    const RefusalCase& c = GetParam();
    Start();
    // A zero TxTimeout keeps the engine's own timeout.
    if (c.TxTimeout)
        Engine->SetTxTimeout(c.TxTimeout);
    Run(c.Setup);
    TFirmwareImage image;
    std::string error;
    ASSERT_TRUE(ParseFirmwareFile(FrwFile(PatternImage(c.ImageBytes)), lkTcp, 3, image, error)) << error;
    TUploadTimings t = Quick();
    if (c.ReadyWait)
        t.ReadyWait = c.ReadyWait;
    if (c.OnlineWait)
        t.OnlineWait = c.OnlineWait;
    // The timings are applied before the task exists, since the task takes them when it is built.
    TUploadTask task(*Engine, std::move(image), {}, t);
    task.Start();
    task.Wait();
    EXPECT_EQ(task.Result.load(), c.Result) << UploadResultText(task.Result);
    EXPECT_EQ(Count(ccFirmwareBegin), c.Begins);
    EXPECT_EQ(task.BlocksSent.load(), static_cast<int>(c.Blocks));
    EXPECT_EQ(Count(ccFirmwareCheck), c.Checks) << "an answer was had: not asked twice";
    EXPECT_EQ(Count(ccFirmwareEnd), c.Ends) << "committed only when the image was verified";
    EXPECT_FALSE(Engine->AutoReconnect.load());
    // An empty Cleanup means the controller recovers by itself.
    if (*c.Cleanup)
        Run(c.Cleanup);
    // The simulator must first be back in its watching phase, and only then is the engine expected
    // to poll it.
    EXPECT_TRUE(WaitFor([&] { return Ctrl->Phase() == phWatching; }, 30000)) << "out of service";
    EXPECT_TRUE(Watching(30000)) << "the engine polls again";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, UploadRefusals,
    ::testing::Values(
        // The controller stays in its learn phase: nothing is sent.
        RefusalCase{"NotWatchingIs52", "phase learn", "phase watching", 300, 0, 1000, 0, UploadNotReady, 0, 0, 0, 0},
        // The third block is never answered.
        RefusalCase{"RefusedBlockIs50", "fault drop cmd=0x41 after=2 count=0", "faults clear", 2000, 300, 0, 0,
                    UploadBlockRefused, 1, 2, 0, 0},
        // The controller finds the image's checksum wrong.
        RefusalCase{"ChecksumErrorIs53", "firmware-check-error", "", 300, 0, 0, 0, UploadCheckFailed, 1, 2, 1, 0},
        // Committed, but the restart outlasts the wait.
        RefusalCase{"RestartLongerThanTheWaitIs54", "restart-seconds 6", "", 300, 0, 0, 1500, UploadNoReconnect, 1, 2,
                    1, 1}),
    [](const auto& info) { return std::string(info.param.Name); });
