#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/orvik_config.h"

namespace orvik {

// The web server's access token: where it comes from and how it is checked. The token is never
// written to the event log, the journal or a message.

struct TokenReading {
  std::string token;                  // empty when none is configured (or on a problem)
  std::string problem;                // why the server must not start; empty when none
  std::vector<std::string> warnings;  // for the event log, such as a file others may read
};

// The token of web: its own text, or the first line of its token_file (the file orvik.toml names,
// blanks and the line end trimmed). configPath is orvik.toml's own path, checked like the token
// file when the token stands in it: a file holding the token that users other than its owner may
// read gives a warning. A token may hold letters, digits and . _ ~ + / = - only (what a random
// generator's base64 writes), so that it travels unchanged in a header and a cookie.
TokenReading ReadAccessToken(const WebConfig& web, const std::string& configPath);

// Whether given is the token, in a time that depends on neither text (both are hashed first, and
// the digests compared in constant time). An empty given never matches.
bool TokenMatches(std::string_view given, std::string_view token);

// Whether address names this machine only: 127.0.0.0/8, ::1 or "localhost".
bool IsLoopbackAddress(std::string_view address);

}  // namespace orvik
