// One serial port, opened without blocking and waited on with poll().
//
// A read or event wait on one thread and a write on another may run at the
// same time (the modem thread reads while the caller writes): they share no
// state but the descriptor, which the kernel serialises.
#ifndef KIV_TSERIALLINE_H
#define KIV_TSERIALLINE_H

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace kiv {

class TSerialLine {
public:
    static constexpr int WaitTimedOut = 258;  // WaitRx: the time passed without a character

    // Opens COMn (SerialPortPath) and sets it up. std::runtime_error
    // "CAN NOT OPEN THE COM PORT" when the port cannot be opened (missing, not a
    // terminal, held by another program) and "Invalid Handler for event" when
    // the wake-up object cannot be made; the port is closed again then.
    TSerialLine(int32_t comPort, int32_t baudRate, int32_t dataBits, uint8_t parity);
    ~TSerialLine();
    TSerialLine(const TSerialLine&) = delete;
    TSerialLine& operator=(const TSerialLine&) = delete;

    bool IsOpen() const { return Handle >= 0; }
    // Received bytes waiting in the driver.
    int InQueue();
    // 0 when a character is waiting, WaitTimedOut after timeoutMs, -1 on error.
    // An error still takes the whole time, so that callers which retry at once
    // do not spin on a port that has gone away. Cancel() ends a wait early
    // (WaitTimedOut).
    int WaitRx(uint32_t timeoutMs);
    // What the driver holds, at most count bytes; 0 on failure.
    int Read(uint8_t* buffer, int count);
    // One byte, waiting up to RxWait ms for it; -1 when none came.
    int ReadByte();
    // All count bytes, waiting for room while the line transmits (bounded by
    // the time the bytes take at the line speed, plus a margin). Bytes written.
    int Write(const uint8_t* bytes, int count);
    // Discards received bytes that have not been read.
    void Purge();
    // Waits until the output has left the port (bounded like Write).
    void Flush();
    // Cuts short a WaitRx (or ReadByte) in progress on another thread.
    void Cancel();

    void SetRxWait(uint32_t ms) { RxWait = ms; }
    uint32_t GetRxWait() const { return RxWait; }
    // errno of the last failed wait.
    int LastError() const { return LastErr; }
    const std::string& Path() const { return DevicePath; }
    int32_t Port() const { return ComPort; }
    int32_t Baud() const { return BaudRate; }
    int32_t Bits() const { return DataBits; }
    uint8_t ParityCode() const { return Parity; }

    // The port settings made from the current ones: raw, speed, data bits,
    // parity (0 none, 1 odd, 2 even, 3 mark, 4 space), one stop bit, no flow
    // control, modem lines ignored. A speed, size or parity that the port
    // cannot take leaves that setting as it was.
    static termios LineSettings(const termios& current, int32_t baudRate, int32_t dataBits, uint8_t parity);
    // The speed constant of a rate in bit/s, or B0 when there is none.
    static speed_t SpeedCode(int32_t baudRate);

private:
    // Milliseconds that count bytes take on the line, plus a margin.
    uint32_t TransmitLimitMs(int count) const;
    // Waits ms without touching the port (Cancel ends it).
    void Pause(uint32_t ms);
    void DrainWake();

    int Handle = -1;
    int WakeFd = -1;  // eventfd written by Cancel
    std::string DevicePath;
    int32_t ComPort;
    int32_t BaudRate;
    int32_t DataBits;
    uint8_t Parity;
    std::atomic<uint32_t> RxWait{200};
    std::atomic<int> LastErr{0};
    std::mutex WriteLock;  // one write at a time, whole
};

}  // namespace kiv

#endif
