#include "termios2_settings.h"

namespace hub {

void ApplyToTermios2(const LineSettings& settings, termios2& tio) {
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  // Binary line: every byte passes unchanged, nothing is echoed or interpreted.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IMAXBEL |
                   IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~OPOST;
  tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= CREAD | CLOCAL | kSizes[settings.data_bits - 5];
  switch (settings.parity) {
    case Parity::none: break;
    case Parity::odd: tio.c_cflag |= PARENB | PARODD; break;
    case Parity::even: tio.c_cflag |= PARENB; break;
    case Parity::mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::space: tio.c_cflag |= PARENB | CMSPAR; break;
  }
  // With 5 data bits a UART sends CSTOPB as one and a half stop bits.
  if (settings.stop_bits != StopBits::one) tio.c_cflag |= CSTOPB;
  if (settings.flow == FlowControl::rts_cts) tio.c_cflag |= CRTSCTS;
  if (settings.flow == FlowControl::xon_xoff) tio.c_iflag |= IXON | IXOFF;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  // BOTHER takes any integer speed; the kernel reports the standard ones by their code.
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = tio.c_ospeed = settings.speed;
}

}  // namespace hub
