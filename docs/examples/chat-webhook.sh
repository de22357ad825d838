#!/bin/sh
# Posts the event to a chat channel's incoming webhook with curl. jq builds the JSON, so a quote
# or a backslash in a source name cannot break it. Most chat services take {"text": "..."}.
url="https://chat.example.org/hooks/REPLACE-WITH-YOUR-HOOK"
text="Orvik: ${ORVIK_SOURCE:-SYSTEM} $ORVIK_EVENT"
[ -n "$ORVIK_DISTANCE" ] && text="$text at $ORVIK_DISTANCE $ORVIK_UNIT"
[ -n "$ORVIK_VALUE" ] && text="$text (field $ORVIK_VALUE kV/m)"
jq -n --arg text "$text ($ORVIK_TIME)" '{text: $text}' |
  curl --silent --show-error --fail --max-time 10 -H 'Content-Type: application/json' --data-binary @- "$url"
