#include "TSerialLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "SerialPorts.h"
#include "Ticks.h"

namespace kiv {

namespace {

constexpr const char* CanNotOpen = "CAN NOT OPEN THE COM PORT";
constexpr const char* NoEvent = "Invalid Handler for event";

// Worst case per character: start, 8 data, parity and stop bits, rounded up.
constexpr int64_t BitsPerChar = 12;
constexpr uint32_t TransmitMarginMs = 1000;

int PollMs(uint32_t ms) { return ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms); }

}  // namespace

speed_t TSerialLine::SpeedCode(int32_t baudRate)
{
    struct Rate {
        int32_t Bits;
        speed_t Code;
    };
    static constexpr Rate rates[] = {
        {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& r : rates)
        if (r.Bits == baudRate)
            return r.Code;
    return B0;
}

termios TSerialLine::LineSettings(const termios& current, int32_t baudRate, int32_t dataBits, uint8_t parity)
{
    termios t = current;
    // Raw bytes both ways. INPCK (parity checking) keeps its value, as the
    // port had it.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                        IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // One stop bit, no hardware flow control, modem status lines ignored.
    // HUPCL off: DTR stays up when the port closes, so a modem keeps its call
    // while the connection is suspended.
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    if (const speed_t code = SpeedCode(baudRate); code != B0) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    static constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits >= 5 && dataBits <= 8) {
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        t.c_cflag |= sizes[dataBits - 5];
    }
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    static constexpr tcflag_t parities[] = {
        0,                         // 0 none
        PARENB | PARODD,           // 1 odd
        PARENB,                    // 2 even
        PARENB | CMSPAR | PARODD,  // 3 mark: the parity bit always 1
        PARENB | CMSPAR,           // 4 space: the parity bit always 0
    };
    if (parity <= 4) {
        t.c_cflag &= ~parityBits;
        t.c_cflag |= parities[parity];
    }
    return t;
}

TSerialLine::TSerialLine(int32_t comPort, int32_t baudRate, int32_t dataBits, uint8_t parity)
    : DevicePath(SerialPortPath(comPort)), ComPort(comPort), BaudRate(baudRate), DataBits(dataBits), Parity(parity)
{
    Handle = open(DevicePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (Handle < 0)
        throw std::runtime_error(CanNotOpen);
    termios current{};
    // Not shared: flock keeps out other programs that lock (and a second
    // connection of this one), TIOCEXCL keeps out later opens by anyone but root.
    if (tcgetattr(Handle, &current) != 0 || flock(Handle, LOCK_EX | LOCK_NB) != 0 ||
        ioctl(Handle, TIOCEXCL) != 0) {
        close(Handle);
        Handle = -1;
        throw std::runtime_error(CanNotOpen);
    }
    const termios wanted = LineSettings(current, baudRate, dataBits, parity);
    tcsetattr(Handle, TCSANOW, &wanted);  // a setting the port refuses stays as it was

    WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0) {
        ioctl(Handle, TIOCNXCL);
        close(Handle);
        Handle = -1;
        throw std::runtime_error(NoEvent);
    }
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(Handle, TIOCMBIS, &lines);  // pseudo-terminals have no modem lines
}

TSerialLine::~TSerialLine()
{
    if (Handle >= 0) {
        ioctl(Handle, TIOCNXCL);  // a pseudo-terminal keeps the flag past our close
        close(Handle);
    }
    if (WakeFd >= 0)
        close(WakeFd);
}

int TSerialLine::InQueue()
{
    int n = 0;
    if (Handle < 0 || ioctl(Handle, FIONREAD, &n) != 0)
        return 0;
    return n;
}

void TSerialLine::DrainWake()
{
    uint64_t value;
    [[maybe_unused]] auto n = read(WakeFd, &value, sizeof value);
}

void TSerialLine::Pause(uint32_t ms)
{
    pollfd wake{WakeFd, POLLIN, 0};
    if (poll(&wake, 1, PollMs(ms)) > 0)
        DrainWake();
}

int TSerialLine::WaitRx(uint32_t timeoutMs)
{
    if (Handle < 0)
        return -1;
    TTickTimer timer;
    for (;;) {
        const uint32_t elapsed = timer.Elapsed();
        const uint32_t remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        pollfd fds[2] = {{Handle, POLLIN, 0}, {WakeFd, POLLIN, 0}};
        const int r = poll(fds, 2, PollMs(remaining));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            LastErr = errno;
            Pause(remaining);
            return -1;
        }
        if (r == 0)
            return WaitTimedOut;
        if (fds[1].revents & POLLIN) {
            DrainWake();
            return WaitTimedOut;
        }
        // A hang-up also reports "readable" while nothing is left to read.
        const bool broken = fds[0].revents & (POLLHUP | POLLERR | POLLNVAL);
        if ((fds[0].revents & POLLIN) && (!broken || InQueue() > 0))
            return 0;
        // Hang-up or error without data: the far end of a pseudo-terminal has
        // gone, or the adapter was unplugged.
        LastErr = (fds[0].revents & POLLNVAL) ? EBADF : EIO;
        Pause(remaining);
        return -1;
    }
}

int TSerialLine::Read(uint8_t* buffer, int count)
{
    if (Handle < 0 || count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = read(Handle, buffer, static_cast<size_t>(count));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno != EINTR)
            return 0;
    }
}

int TSerialLine::ReadByte()
{
    if (Handle < 0)
        return -1;
    if (InQueue() <= 0 && WaitRx(RxWait) != 0)
        return -1;
    uint8_t byte;
    return Read(&byte, 1) == 1 ? byte : -1;
}

uint32_t TSerialLine::TransmitLimitMs(int count) const
{
    const int64_t rate = SpeedCode(BaudRate) != B0 && BaudRate >= 300 ? BaudRate : 300;
    return TransmitMarginMs + static_cast<uint32_t>(2 * count * BitsPerChar * 1000 / rate);
}

int TSerialLine::Write(const uint8_t* bytes, int count)
{
    if (Handle < 0 || count <= 0)
        return 0;
    std::lock_guard hold(WriteLock);
    const uint32_t limit = TransmitLimitMs(count);
    TTickTimer timer;
    int done = 0;
    while (done < count) {
        const ssize_t n = write(Handle, bytes + done, static_cast<size_t>(count - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        const uint32_t elapsed = timer.Elapsed();
        if (elapsed >= limit)
            break;
        pollfd out{Handle, POLLOUT, 0};
        const int r = poll(&out, 1, PollMs(limit - elapsed));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (out.revents & (POLLERR | POLLHUP | POLLNVAL)))
            break;
    }
    return done;
}

void TSerialLine::Purge()
{
    if (Handle >= 0)
        tcflush(Handle, TCIFLUSH);
}

void TSerialLine::Flush()
{
    if (Handle < 0)
        return;
    int queued = 0;
    if (ioctl(Handle, TIOCOUTQ, &queued) != 0 || queued <= 0)
        return;
    // tcdrain has no time limit; wait in steps of the time the queued bytes
    // take on the line instead.
    const uint32_t limit = TransmitLimitMs(queued);
    TTickTimer timer;
    while (queued > 0 && !timer.Expired(limit)) {
        const int64_t rate = SpeedCode(BaudRate) != B0 && BaudRate >= 300 ? BaudRate : 300;
        const uint32_t step = static_cast<uint32_t>(std::clamp<int64_t>(queued * BitsPerChar * 1000 / rate, 1, 50));
        Pause(std::min(step, limit - timer.Elapsed()));
        if (ioctl(Handle, TIOCOUTQ, &queued) != 0)
            return;
    }
}

void TSerialLine::Cancel()
{
    if (WakeFd < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(WakeFd, &one, sizeof one);
}

}  // namespace kiv
