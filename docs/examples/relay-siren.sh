#!/bin/sh
# Switches a siren through a one-relay board on a USB serial port. This board takes four bytes:
# A0 01 01 A2 closes the relay and A0 01 00 A1 opens it; other boards take other bytes (see the
# board's sheet). The service user needs the port: it is in the dialout group.
port=/dev/ttyUSB1
stty -F "$port" 9600 raw -echo || exit 1
case "$ORVIK_EVENT" in
  lightning-active | very-high-field-active) printf '\240\001\001\242' > "$port" ;;
  lightning-clear | very-high-field-clear | stopped) printf '\240\001\000\241' > "$port" ;;
  *) exit 0 ;;
esac
echo "siren relay set for $ORVIK_EVENT of ${ORVIK_SOURCE:-the program}"
