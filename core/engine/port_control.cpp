/*
 * Opens and closes the programmer's serial port by its 1-based COM number, and turns the port
 * layer's last open error into a text a host can show. LastPortOpenFailure reads the error the
 * port layer kept, so it belongs after a failed OpenProgrammerPort. Its detail stays empty when
 * another transport is current or no error was kept.
 */
#include "engine/port_control.h"

#include <cerrno>
#include <cstring>

#include "link/link.h"
#include "link/link_transport.h"
#include "link/programmer_info.h"
#include "link/serial_port.h"

namespace kiv {

int OpenProgrammerPort(unsigned comNumber, uint32_t baud) {
    // COM0 does not exist: 1 is returned without calling the link. Otherwise the number becomes a
    // 0-based index, so COM3 opens link index 2.
    if (comNumber == 0) return 1;
    return OpenLinkPort(static_cast<int>(comNumber - 1), baud);
}

void CloseProgrammerPort() { CloseLinkPort(); }

void ClearProgrammerIdentified() { LiveProgrammerInfo().present = 0; }

PortOpenFailure LastPortOpenFailure(unsigned comNumber) {
    PortOpenFailure failure;
    const std::string com = "COM" + std::to_string(comNumber);
    // The zero test comes first, so index -1 is never checked. Any index the port layer rejects
    // gets the same text.
    if (comNumber == 0 || CheckPortIndex(static_cast<int>(comNumber) - 1) != 0) {
        failure.detail = "There is no port " + com + " (COM1 to COM" + std::to_string(kComPortCount) + ")";
        return failure;
    }
    // Another line (a test's) failed: the port layer was not asked.
    if (&CurrentLinkTransport() != &SerialPortTransport()) return failure;
    std::string device;
    const int error = LastComOpenError(&device);
    // No error kept: busy stays false and the detail stays empty.
    if (error == 0) return failure;
    switch (error) {
        case EACCES:
        case EPERM: {
            char text[256] = "";
            GetComErrorText(text, sizeof text);  // names the group to join
            failure.detail = text;
            break;
        }
        // Only this case sets busy, so a host can tell a held port from a missing or denied one.
        case EBUSY:
            failure.busy = true;
            failure.detail = device + " (" + com + ") is in use by another program";
            break;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            // The device was not found under the name tried, so the text names the KIV_COMn
            // variable, for example KIV_COM2, as where the device path is given.
            failure.detail = device + " (" + com + "): " + std::strerror(error) + "; KIV_" + com +
                             " names the programmer's serial device, such as /dev/ttyUSB0";
            break;
        default:
            failure.detail = device + " (" + com + "): " + std::strerror(error);
            break;
    }
    return failure;
}

}  // namespace kiv
