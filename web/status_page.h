#pragma once

#include <string_view>

namespace orvik {

// The status page that the web server serves at "/": one HTML page and its script, with no
// framework and nothing fetched from elsewhere. Per source a large tile in the status colour with
// the value, the alarms with their time left, the latest lightning and the all-clear countdown, and
// a chart of the last 30 minutes of readings drawn from the stream. When the stream stops (an error,
// or nothing for 12 s while the server sends at least a heartbeat every 5 s) the page says
// "connection lost" across its top and greys every tile, so it never looks calm on old data.
std::string_view StatusPageHtml();
std::string_view StatusPageScript();
// What "/" shows without a valid token.
std::string_view StatusPageNeedsToken();

}  // namespace orvik
