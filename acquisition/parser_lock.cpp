#include "acquisition/parser_lock.h"

namespace orvik {

std::mutex parserLock;

}  // namespace orvik
