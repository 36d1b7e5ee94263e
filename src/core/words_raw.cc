#include "core/words.h"

bool decodewords(std::string_view, std::string*) { return false; }
