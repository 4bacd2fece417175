/*
 * Turns the error text of a connection the link library could not create into a failure kind and a
 * sentence the user can act on. For the serial kinds (COM and modem), ClassifyLinkFailure looks
 * for the library's open-port text and then asks the given prober about the device file. For the
 * enciphered kinds, the exact bad-codec text means a bad key. Because the prober is a parameter,
 * the classification does not depend on the file system. The two-argument LinkFailureText wires in
 * the port map's device path and ProbeSerialPort.
 */
#include "LinkErrors.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Orslocalize.h"
#include "SerialPorts.h"

namespace kiv {

namespace {

// The texts the library raises (kci.h).
constexpr std::string_view CanNotOpenPort = "CAN NOT OPEN THE COM PORT";
constexpr std::string_view BadCodec = "Bad codec";
// Where serial ports belong on Debian.
constexpr const char* SerialGroup = "dialout";

}  // namespace

TPortProbe ProbeSerialPort(const std::string& devicePath)
{
    TPortProbe probe;
    struct stat st {};
    // A stat failure with EACCES means the file is there but not reachable, so the result is
    // NotPermitted. Any other failure counts as Missing.
    if (::stat(devicePath.c_str(), &st) != 0) {
        probe.Access = errno == EACCES ? TPortAccess::NotPermitted : TPortAccess::Missing;
        return probe;
    }
    // The owning group is filled only when getgrgid knows the gid; otherwise Group stays empty.
    if (const group* g = ::getgrgid(st.st_gid))
        probe.Group = g->gr_name;
    // Even an existing file is NotPermitted when DeniedSerialDevice reports a reason; otherwise
    // Access stays Usable.
    if (!DeniedSerialDevice(devicePath).empty())
        probe.Access = TPortAccess::NotPermitted;
    return probe;
}

TLinkFailure ClassifyLinkFailure(const SLinkParams& params, std::string_view libraryText,
                                 const std::string& devicePath, const TPortProber& probe)
{
    TLinkFailure f;
    f.Detail = std::string(libraryText);
    const bool serial = params.LinkKind == lkCom || params.LinkKind == lkModem;
    const bool enciphered = params.LinkKind == lkBfTcp || params.LinkKind == lkBfUdp;
    // The open-port text is searched anywhere in the library's text, while the bad-codec text must
    // be the whole text. Port is "COM" plus the number, for example 3 gives "COM3". A Usable probe
    // leaves Fault as Other, but Port and Device are still filled.
    if (serial && libraryText.find(CanNotOpenPort) != std::string_view::npos) {
        f.Port = "COM" + std::to_string(params.ComPort);
        f.Device = devicePath;
        const TPortProbe found = probe(devicePath);
        if (found.Access == TPortAccess::NotPermitted) {
            f.Fault = TLinkFault::SerialNotPermitted;
            // A device of root's group says nothing about where ports belong.
            f.Group = found.Group.empty() || found.Group == "root" ? SerialGroup : found.Group;
        } else if (found.Access == TPortAccess::Missing) {
            f.Fault = TLinkFault::SerialMissing;
        }
    } else if (enciphered && libraryText == BadCodec) {
        f.Fault = TLinkFault::BadLinkKey;
    }
    return f;
}

std::string LinkFailureSentence(const TLinkFailure& f)
{
    const QString port = QString::fromStdString(f.Port);
    const QString device = QString::fromStdString(f.Device);
    // Other, and any value not listed, falls through to the general sentence after the switch.
    switch (f.Fault) {
    case TLinkFault::SerialNotPermitted:
        return _("Questo utente non puo' aprire la porta seriale %1 (%2): serve l'appartenenza al gruppo %3 "
                 "(sudo adduser $USER %3, poi un nuovo accesso).")
            .arg(port, device, QString::fromStdString(f.Group))
            .toStdString();
    case TLinkFault::SerialMissing:
        return _("La porta seriale %1 (%2) non esiste: scegliere un'altra porta nelle opzioni seriali, o "
                 "indicarne il dispositivo nel file ports.conf.")
            .arg(port, device)
            .toStdString();
    case TLinkFault::BadLinkKey:
        return _("Il collegamento cifrato non ha una chiave valida: controllare la voce CriptKey del file "
                 "KivCoInt13.ini accanto alla libreria.")
            .toStdString();
    case TLinkFault::Other: break;
    }
    return _("Impossibile stabilire il collegamento").toStdString();
}

std::string LinkFailureText(const TLinkFailure& f)
{
    std::string text = LinkFailureSentence(f);
    // With no library text the sentence stands alone; otherwise a blank line separates it from the
    // labelled detail.
    if (!f.Detail.empty())
        text += "\n\n" + _("Messaggio della libreria").toStdString() + ": " + f.Detail;
    return text;
}

std::string LinkFailureText(const SLinkParams& params, std::string_view libraryText)
{
    const bool serial = params.LinkKind == lkCom || params.LinkKind == lkModem;
    // Non-serial kinds pass an empty path. It is never probed, because only the serial branch
    // calls the prober.
    const std::string device = serial ? SerialPortPath(params.ComPort) : std::string();
    return LinkFailureText(ClassifyLinkFailure(params, libraryText, device, &ProbeSerialPort));
}

}  // namespace kiv
