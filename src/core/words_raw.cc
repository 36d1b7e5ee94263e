/*
 * Builds without GMime decode no encoded words, so fields show as stored.
 */
#include "core/words.h"

namespace kx {

// False leaves *text untouched; the caller shows the field's own bytes.
bool decodewords(std::string_view, std::string*) { return false; }

}  // namespace kx
