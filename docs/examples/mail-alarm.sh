#!/bin/sh
# Mails the event to the operators through the system's sendmail (any mail transfer agent that
# provides /usr/sbin/sendmail: exim4, postfix, msmtp-mta, ...).
to="operators@example.org"
{
  printf 'To: %s\n' "$to"
  printf 'Subject: Orvik: %s %s\n' "${ORVIK_SOURCE:-SYSTEM}" "$ORVIK_EVENT"
  printf 'Content-Type: text/plain; charset=UTF-8\n\n'
  printf 'Event:    %s\n' "$ORVIK_EVENT"
  printf 'Source:   %s (index %s)\n' "$ORVIK_SOURCE" "$ORVIK_SOURCE_INDEX"
  printf 'Field:    %s kV/m\n' "$ORVIK_VALUE"
  [ -n "$ORVIK_DISTANCE" ] && printf 'Distance: %s %s\n' "$ORVIK_DISTANCE" "$ORVIK_UNIT"
  printf 'Time:     %s\n' "$ORVIK_TIME"
} | /usr/sbin/sendmail -t -oi
