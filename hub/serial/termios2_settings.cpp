#include "hub/serial/termios2_settings.h"

#include "serial_device.h"

namespace hub {

void ApplyToTermios2(const LineSettings& settings, termios2& tio) {
  // Mark and space parity and any speed are the hub's own: cleared before they are set.
  tio.c_cflag &= ~(CMSPAR | CBAUD | (CBAUD << IBSHIFT));
  MakeRawLine(tio, static_cast<unsigned>(settings.data_bits));
  switch (settings.parity) {
    case Parity::none:
      break;
    case Parity::odd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case Parity::even:
      tio.c_cflag |= PARENB;
      break;
    case Parity::mark:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case Parity::space:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  // With 5 data bits a UART sends CSTOPB as one and a half stop bits.
  if (settings.stop_bits != StopBits::one) tio.c_cflag |= CSTOPB;
  if (settings.flow == FlowControl::rts_cts) tio.c_cflag |= CRTSCTS;
  if (settings.flow == FlowControl::xon_xoff) tio.c_iflag |= IXON | IXOFF;
  // BOTHER takes any integer speed; the kernel reports the standard ones by their code.
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = tio.c_ospeed = settings.speed;
}

}  // namespace hub
